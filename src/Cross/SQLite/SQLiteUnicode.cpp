/*
 * Bridges SQLite to ICU by registering two collations and two case-mapping SQL functions with the
 * object itself as user data; each callback casts that pointer back and calls Compare, ToUpper or
 * ToLower. The constructor opens, for the locale UserLocaleId reads from the environment, one
 * collator at ICU's default strength, a second lowered to secondary strength, and a UTF-8 case
 * map. Construction must finish before Register, and the object must stay alive as long as any
 * connection can call back into it.
 */
#include "Cross/SQLite/SQLiteUnicode.h"

#include "Common/Exceptions.h"

#include <sqlite3.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Cross {

namespace {

// SQLite collation callbacks: the keys are UTF-8 bytes, not NUL-terminated.
int CompareCase(void* arg, int lenA, const void* a, int lenB, const void* b) {
  // arg is the pointer Register passed to sqlite3_create_collation; the lengths are byte counts,
  // since the keys are not NUL-terminated.
  const auto* self = static_cast<const TSQLiteUnicode*>(arg);
  return self->Compare({static_cast<const char*>(a), std::size_t(lenA)},
                       {static_cast<const char*>(b), std::size_t(lenB)}, false);
}

// Same as CompareCase except that ignoreCase selects the secondary-strength collator, so "a" and
// "A" compare equal while "a" and "á" still differ.
int CompareNoCase(void* arg, int lenA, const void* a, int lenB, const void* b) {
  const auto* self = static_cast<const TSQLiteUnicode*>(arg);
  return self->Compare({static_cast<const char*>(a), std::size_t(lenA)},
                       {static_cast<const char*>(b), std::size_t(lenB)}, true);
}

// The argument's text; NULL counts as the empty string, so the result is never NULL.
std::string_view ArgumentText(sqlite3_value* value) {
  // sqlite3_value_text converts a number or blob to UTF-8 text, and sqlite3_value_bytes called
  // after it gives the length of that converted form, so the two calls must stay in this order.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, std::size_t(sqlite3_value_bytes(value))};
}

void ResultText(sqlite3_context* context, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is required because text is a
  // temporary that dies when the callback returns.
  sqlite3_result_text(context, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// Only std::bad_alloc is caught and reported to SQLite as out-of-memory; ICU failures do not reach
// here because MapCase then returns the input.
void UUpper(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* self = static_cast<const TSQLiteUnicode*>(sqlite3_user_data(context));
  try {
    ResultText(context, self->ToUpper(ArgumentText(argv[0])));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

void ULower(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* self = static_cast<const TSQLiteUnicode*>(sqlite3_user_data(context));
  try {
    ResultText(context, self->ToLower(ArgumentText(argv[0])));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

using TCaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                  UErrorCode*);

// The first call uses a buffer 16 bytes larger than the input, so a 10-byte text gets 26 bytes. On
// U_BUFFER_OVERFLOW_ERROR ICU has returned the length it needs, and the buffer is resized to
// exactly that before the call is repeated. Returning early on empty input avoids calling ICU at
// all.
std::string MapCase(const UCaseMap* caseMap, TCaseFunction function, std::string_view text) {
  if (text.empty()) return {};
  // Case mapping rarely grows a text by more than a few characters ("ß" -> "SS").
  std::string result(text.size() + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = function(caseMap, result.data(), int32_t(result.size()), text.data(),
                            int32_t(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(std::size_t(length), '\0');
    // The overflow code must be cleared, because ICU functions return immediately when handed a
    // failure status.
    status = U_ZERO_ERROR;
    length = function(caseMap, result.data(), int32_t(result.size()), text.data(),
                      int32_t(text.size()), &status);
  }
  // On any other failure the caller gets the input bytes unchanged rather than an error.
  if (U_FAILURE(status)) return std::string(text);
  // length counts the bytes written, and the buffer may be larger, so it is trimmed.
  result.resize(std::size_t(length));
  return result;
}

} // namespace

void TSQLiteUnicode::TCollatorClose::operator()(UCollator* collator) const { ucol_close(collator); }
void TSQLiteUnicode::TCaseMapClose::operator()(UCaseMap* caseMap) const { ucasemap_close(caseMap); }

// Variables are tried in priority order, and an unset or empty one is skipped. Example:
// LANG="de_DE.UTF-8@euro" is cut at the first '.' to "de_DE"; "C.UTF-8" becomes "C" and so yields
// "", the root locale.
std::string TSQLiteUnicode::UserLocaleId() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr) return {};
  std::string id(value);
  const std::size_t cut = id.find_first_of(".@");
  if (cut != std::string::npos) id.resize(cut);
  if (id == "C" || id == "POSIX") return {};
  return id;
}

// FLocaleId is declared first, so it is initialised before locale points into it. status is shared
// by the three opens, which works because every failure throws; later calls see only success or
// warning codes, which U_FAILURE does not count.
TSQLiteUnicode::TSQLiteUnicode() : FLocaleId(UserLocaleId()) {
  const char* locale = FLocaleId.c_str();
  UErrorCode status = U_ZERO_ERROR;
  FCollator.reset(ucol_open(locale, &status));
  if (U_FAILURE(status))
    throw Common::Exception(std::string("Cannot open the collator for locale \"") + locale +
                            "\": " + u_errorName(status));
  FCollatorNoCase.reset(ucol_open(locale, &status));
  if (U_FAILURE(status))
    throw Common::Exception(std::string("Cannot open the collator for locale \"") + locale +
                            "\": " + u_errorName(status));
  // Secondary strength drops case (tertiary) differences but keeps accent differences.
  ucol_setStrength(FCollatorNoCase.get(), UCOL_SECONDARY);
  FCaseMap.reset(ucasemap_open(locale, 0, &status));
  if (U_FAILURE(status))
    throw Common::Exception(std::string("Cannot open the case mapping for locale \"") + locale +
                            "\": " + u_errorName(status));
}

TSQLiteUnicode::~TSQLiteUnicode() = default;

// Registration stops at the first failure, and anything registered before it stays on the
// connection.
int TSQLiteUnicode::Register(sqlite3* db) {
  int rc = sqlite3_create_collation(db, "USER", SQLITE_UTF8, this, CompareCase);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_collation(db, "USERNOCASE", SQLITE_UTF8, this, CompareNoCase);
  // SQLITE_UTF8 | SQLITE_DETERMINISTIC (2049): the same argument always maps the same way.
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "uupper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this,
                                 UUpper, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this,
                                 ULower, nullptr, nullptr);
  return rc;
}

std::string TSQLiteUnicode::ToUpper(std::string_view text) const {
  return MapCase(FCaseMap.get(), ucasemap_utf8ToUpper, text);
}

std::string TSQLiteUnicode::ToLower(std::string_view text) const {
  return MapCase(FCaseMap.get(), ucasemap_utf8ToLower, text);
}

// ucol_strcollUTF8 takes byte lengths; its -1/0/1 result is returned as is.
int TSQLiteUnicode::Compare(std::string_view a, std::string_view b, bool ignoreCase) const {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      ucol_strcollUTF8(ignoreCase ? FCollatorNoCase.get() : FCollator.get(), a.data(),
                       int32_t(a.size()), b.data(), int32_t(b.size()), &status);
  if (U_FAILURE(status)) {
    // Should not happen for any input; fall back to byte order so sorting stays total.
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  return int(result);
}

} // namespace Cross
