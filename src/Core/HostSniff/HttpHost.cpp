#include "Core/HostSniff/HttpHost.h"

#include <string_view>

namespace Core {

namespace {

constexpr std::size_t kMinPayload = 27;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// First position of `upperNeedle` in text compared as if text were upper-cased (only a-z
// change), npos when absent.
std::size_t FindUpper(std::string_view text, std::string_view upperNeedle) {
  if (upperNeedle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + upperNeedle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < upperNeedle.size() && UpperAscii(text[i + k]) == upperNeedle[k]) ++k;
    if (k == upperNeedle.size()) return i;
  }
  return std::string_view::npos;
}

} // namespace

std::optional<std::string> SniffHttpHost(std::span<const std::uint8_t> payload) {
  if (payload.size() < kMinPayload) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!text.starts_with("GET ") && !text.starts_with("POST")) return std::nullopt;

  const std::size_t blockEnd = text.find("\r\n\r\n");
  if (blockEnd == std::string_view::npos) return std::nullopt;
  // The headers up to and including the first CR LF of the terminating pair, so every
  // header line, the last one too, ends with CR LF.
  const std::string_view headers = text.substr(0, blockEnd + 2);

  const std::size_t host = FindUpper(headers, "HOST:");
  if (host == std::string_view::npos) return std::nullopt;
  const std::size_t valueStart = host + 5;
  const std::size_t lineEnd = headers.find("\r\n", valueStart);
  std::string_view value = headers.substr(valueStart, lineEnd - valueStart);

  while (!value.empty() && IsBlankOrControl(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlankOrControl(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;

  std::string name(value);
  for (char& c : name) c = LowerAscii(c);
  return name;
}

} // namespace Core
