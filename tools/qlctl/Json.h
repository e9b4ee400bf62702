#pragma once

// Just enough JSON writing for qlctl's machine-readable output: objects with text, number
// and Boolean members, arrays of them. Texts are made valid UTF-8 (an invalid byte becomes
// U+FFFD) so that a file path with stray bytes never breaks the reader at the other end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qlctl {

// The text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

// Members in the order added; keys are not checked for repeats.
class TJsonObject {
public:
  TJsonObject& Add(std::string_view key, std::string_view value);
  TJsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  TJsonObject& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
  TJsonObject& Add(std::string_view key, std::uint64_t value);
  TJsonObject& Add(std::string_view key, std::int64_t value);
  TJsonObject& Add(std::string_view key, std::uint32_t value) { return Add(key, std::uint64_t{value}); }
  TJsonObject& Add(std::string_view key, std::int32_t value) { return Add(key, std::int64_t{value}); }
  TJsonObject& Add(std::string_view key, bool value);
  // value is already JSON (an object or array text).
  TJsonObject& AddRaw(std::string_view key, std::string_view json);

  std::string Text() const { return "{" + FMembers + "}"; }

private:
  void Key(std::string_view key);
  std::string FMembers;
};

// "[a,b,...]" of texts that are already JSON.
std::string JsonArray(const std::vector<std::string>& items);

} // namespace Qlctl
