// The TLS server-name parser: a recorded ClientHello, hellos built field by field with
// one thing wrong at a time, and every truncation of a real hello.

#include "Core/HostSniff/HostSniff.h"
#include "Core/HostSniff/TlsServerName.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Core;

namespace {

// Reads the text two hex digits at a time into bytes. A trailing odd digit is dropped by the i + 1
// bound, and a pair that std::stoi cannot start reading as hex makes it throw.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// OpenSSL 3's TLS 1.3 ClientHello for "www.example.org" (s_client -servername), recorded on loopback.
const std::vector<std::uint8_t> kRecordedHello = FromHex(
    "160301013c01000138030369df69a7ea46bad87cae4906bdecfc77ff5ae131a448daf8d596011e1d"
    "3f88102031a336ce16adc28748f4cfd58fa01fcaeb6d51cd4211281049b42408a70a7c24003e1302"
    "13031301c02cc030009fcca9cca8ccaac02bc02f009ec024c028006bc023c0270067c00ac0140039"
    "c009c0130033009d009c003d003c0035002f00ff010000b100000014001200000f7777772e657861"
    "6d706c652e6f7267000b000403000102000a00160014001d0017001e001900180100010101020103"
    "0104002300000016000000170000000d002a0028040305030603080708080809080a080b08040805"
    "0806040105010601030303010302040205020602002b0009080304030303020301002d0002010100"
    "3300260024001d0020015e755004d759fd3063af84b45481a8c596b2fddcf8289cae36eadb052787"
    "62");

// Appends v as two big-endian bytes and keeps only its low 16 bits, so 300 becomes 0x01 0x2C.
void Put16(std::string& out, std::size_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

std::string ServerNameData(std::string_view name, std::uint8_t nameType = 0) {
  std::string entry;
  entry += static_cast<char>(nameType);
  Put16(entry, name.size());
  entry += name;
  std::string data;
  Put16(data, entry.size());
  return data + entry;
}

// A ClientHello built from its fields; each test changes one of them.
struct THello {
  // Content type 22 is the TLS handshake record; a case sets 23 to show that any other type yields
  // no name.
  std::uint8_t ContentType = 22;
  // Record version 3.1 by default; the cases vary the minor and the major number separately.
  std::uint8_t RecordMajor = 3, RecordMinor = 1;
  // Handshake type 1 is the ClientHello; 2, the server's hello, must give no name.
  std::uint8_t HandshakeType = 1;
  // With 32 session bytes, the session-id length byte sits at offset 43 of the built payload: 5
  // record-header bytes, 4 handshake-header bytes, 2 version bytes and 32 random bytes.
  std::string SessionId = std::string(32, 's');
  std::string CipherSuites = std::string("\x13\x01\x13\x02", 4);
  // Written exactly as given, its own length byte included: one method, number 0.
  std::string Compression = std::string("\x01\x00", 2);
  // When false, Build writes neither the extensions length nor any extension, so the hello ends
  // after the compression methods.
  bool WithExtensions = true;
  std::vector<std::pair<std::uint16_t, std::string>> Extensions{{0, ServerNameData("www.example.org")}};
  // Changes the encoded extensions block afterwards (lengths that lie).
  std::function<void(std::string&)> PatchExtensions;

  // Builds from the inside out so that each length is measured over bytes already written: the
  // body, then the handshake header, then the record header. PatchExtensions runs after the
  // extensions length is written but before the outer lengths are measured, so a lying inner
  // length still sits inside an honest record.
  std::vector<std::uint8_t> Build() const {
    std::string body("\x03\x03", 2);
    body += std::string(32, 'r');
    body += static_cast<char>(SessionId.size());
    body += SessionId;
    Put16(body, CipherSuites.size());
    body += CipherSuites + Compression;
    if (WithExtensions) {
      std::string block;
      for (const auto& [type, data] : Extensions) {
        Put16(block, type);
        Put16(block, data.size());
        block += data;
      }
      std::string lengthAndBlock;
      Put16(lengthAndBlock, block.size());
      lengthAndBlock += block;
      // The patched string starts with the two-byte block length, then the first extension's type
      // (bytes 2 and 3) and length (bytes 4 and 5); the cases change b[1] and b[5], the low bytes
      // of those two lengths.
      if (PatchExtensions) PatchExtensions(lengthAndBlock);
      body += lengthAndBlock;
    }
    std::string handshake;
    handshake += static_cast<char>(HandshakeType);
    // The handshake length takes three bytes and the high one is always zero here, so a body must
    // stay below 64 KiB for Put16 to hold its length.
    handshake += '\0';
    Put16(handshake, body.size());
    handshake += body;
    std::string record;
    record += static_cast<char>(ContentType);
    record += static_cast<char>(RecordMajor);
    record += static_cast<char>(RecordMinor);
    // The record length covers exactly the handshake, so a well-built hello fills the payload to
    // its last byte.
    Put16(record, handshake.size());
    record += handshake;
    return {record.begin(), record.end()};
  }
};

// Taking a vector lets calls pass a braced byte list such as {22, 3, 1, 0, 0}.
std::optional<std::string> SniffTls(const std::vector<std::uint8_t>& payload) { return SniffTlsServerName(payload); }

} // namespace

TEST(TlsServerName, RecordedClientHello) {
  EXPECT_EQ(SniffTls(kRecordedHello), "www.example.org");
  // A second record after the hello in the same payload does not matter.
  std::vector<std::uint8_t> withMore = kRecordedHello;
  // These bytes lie beyond the length the hello's record header gives, so the name must come from
  // the first record alone.
  withMore.insert(withMore.end(), {0x17, 0x03, 0x03, 0x00, 0x01, 0x00});
  EXPECT_EQ(SniffTls(withMore), "www.example.org");
}

TEST(TlsServerName, EveryTruncationOfARealHelloGivesNoName) {
  // A hello split over packets: only the first part is seen.
  for (std::size_t length = 0; length < kRecordedHello.size(); ++length) {
    // The loop stops below the full size, so every strict prefix is tried, the empty one included;
    // the whole hello is the case RecordedClientHello covers.
    const std::vector<std::uint8_t> part(kRecordedHello.begin(),
                                         kRecordedHello.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(SniffTls(part), std::nullopt) << length;
  }
}

TEST(TlsServerName, BuiltHellos) {
  struct TCase {
    const char* What;
    std::function<void(THello&)> Change;
    std::optional<std::string> Expected;
  };
  // Each case changes one thing on a freshly built hello; Expected is the name, or std::nullopt
  // for none.
  const TCase cases[] = {
      {"as built", [](THello&) {}, "www.example.org"},
      {"empty session id", [](THello& h) { h.SessionId.clear(); }, "www.example.org"},
      {"record version 3.0", [](THello& h) { h.RecordMinor = 0; }, "www.example.org"},
      {"record version 3.3", [](THello& h) { h.RecordMinor = 3; }, "www.example.org"},
      {"server name after other extensions",
       [](THello& h) { h.Extensions.insert(h.Extensions.begin(), {{10, std::string(6, 'g')}, {35, ""}}); },
       "www.example.org"},
      {"two server names: the last one",
       [](THello& h) { h.Extensions.push_back({0, ServerNameData("second.example")}); }, "second.example"},
      {"punycode stays as sent", [](THello& h) { h.Extensions = {{0, ServerNameData("xn--bcher-kva.example")}}; },
       "xn--bcher-kva.example"},
      {"no server name extension", [](THello& h) { h.Extensions = {{10, std::string(6, 'g')}}; }, std::nullopt},
      {"name type is not host name", [](THello& h) { h.Extensions = {{0, ServerNameData("a.example", 1)}}; },
       std::nullopt},
      {"empty name", [](THello& h) { h.Extensions = {{0, ServerNameData("")}}; }, std::nullopt},
      {"server name data shorter than 5", [](THello& h) { h.Extensions = {{0, std::string("\x00\x02\x00\x00", 4)}}; },
       std::nullopt},
      {"name length beyond its extension",
       [](THello& h) {
         // ServerNameData's bytes are list length (0-1), type (2) and name length (3-4); raising
         // byte 4 makes the name one byte longer than the extension holds.
         std::string data = ServerNameData("www.example.org");
         data[4] = static_cast<char>(data[4] + 1); // m = n - 4
         h.Extensions = {{0, data}};
       },
       std::nullopt},
      {"extension longer than the extensions block",
       [](THello& h) { h.PatchExtensions = [](std::string& b) { b[5] = static_cast<char>(b[5] + 1); }; },
       std::nullopt},
      {"extensions block longer than the record",
       [](THello& h) { h.PatchExtensions = [](std::string& b) { b[1] = static_cast<char>(b[1] + 1); }; },
       std::nullopt},
      {"extensions block shorter: the name lies outside it",
       [](THello& h) { h.PatchExtensions = [](std::string& b) { b[1] = static_cast<char>(b[1] - 1); }; },
       std::nullopt},
      {"no extensions, version 3.0",
       [](THello& h) {
         // With the extensions left out there is no name, whatever the record version.
         h.WithExtensions = false;
         h.RecordMinor = 0;
       },
       std::nullopt},
      {"no extensions, version 3.1", [](THello& h) { h.WithExtensions = false; }, std::nullopt},
      {"not a handshake record", [](THello& h) { h.ContentType = 23; }, std::nullopt},
      {"major version 2", [](THello& h) { h.RecordMajor = 2; }, std::nullopt},
      {"major version 4 is accepted", [](THello& h) { h.RecordMajor = 4; }, "www.example.org"},
      {"server hello", [](THello& h) { h.HandshakeType = 2; }, std::nullopt},
      {"cipher suites longer than the record",
       [](THello& h) {
         // Two suite bytes follow the suites' length, and no compression or extension bytes come
         // after them, so the body ends at the suites.
         h.CipherSuites = std::string(2, 'c');
         h.Compression.clear();
         h.WithExtensions = false;
       },
       std::nullopt},
      {"compression methods run to the record's end",
       [](THello& h) { h.Compression = std::string("\x05\x00", 2); h.WithExtensions = false; }, std::nullopt},
  };
  // A new THello for each case, so no change carries into the next case.
  for (const TCase& c : cases) {
    THello hello;
    c.Change(hello);
    EXPECT_EQ(SniffTls(hello.Build()), c.Expected) << c.What;
  }
}

TEST(TlsServerName, RecordLengthMustCoverTheHello) {
  // The record header claims fewer bytes than the hello's fixed part.
  std::vector<std::uint8_t> hello = THello().Build();
  // A record length of 38 ends the record at offset 5 + 38 = 43, one byte before the session-id
  // length.
  hello[3] = 0;
  hello[4] = 38; // f = 43
  EXPECT_EQ(SniffTls(hello), std::nullopt);
  // With 39, the session-id length byte at offset 43 falls inside the record, but the 32 session
  // bytes it announces do not.
  hello[4] = 39; // f = 44: the session-id length is read, the rest is outside
  EXPECT_EQ(SniffTls(hello), std::nullopt);
  // A record header alone, five bytes.
  EXPECT_EQ(SniffTls({22, 3, 1, 0, 0}), std::nullopt); // shorter than 6

  // Lengths inside the hello that point past the record's end.
  const std::vector<std::uint8_t> good = THello().Build();
  ASSERT_EQ(good[43], 32); // the session-id length
  std::vector<std::uint8_t> sessionId = good;
  // A session id of 255 bytes would run far past the hello's end.
  sessionId[43] = 255;
  EXPECT_EQ(SniffTls(sessionId), std::nullopt);
  std::vector<std::uint8_t> suites = good;
  // Offsets 76 and 77 hold the cipher-suites length, right after the 32 session bytes that start
  // at 44; 0xFFFF claims more suite bytes than the payload has.
  suites[44 + 32] = 0xFF;
  suites[45 + 32] = 0xFF;
  EXPECT_EQ(SniffTls(suites), std::nullopt);
}

// The port alone chooses the parser: 443 reads a TLS hello and 80 an HTTP request. A payload sent
// to the other of the two, or to any other port such as 8443 or 8080, gives no name.
TEST(HostSniff, PortChoosesTheParser) {
  const std::vector<std::uint8_t> hello = THello().Build();
  const std::string http = "GET / HTTP/1.1\r\nHost: web.example\r\nAccept: */*\r\n\r\n";
  const std::vector<std::uint8_t> request(http.begin(), http.end());
  EXPECT_EQ(SniffHostName(443, hello), "www.example.org");
  EXPECT_EQ(SniffHostName(80, request), "web.example");
  EXPECT_EQ(SniffHostName(443, request), std::nullopt);
  EXPECT_EQ(SniffHostName(80, hello), std::nullopt);
  EXPECT_EQ(SniffHostName(8443, hello), std::nullopt);
  EXPECT_EQ(SniffHostName(8080, request), std::nullopt);
}
