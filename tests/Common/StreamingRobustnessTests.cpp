/*
 * Checks that the command reader fails only with a Common::Exception when it is given damaged
 * input. The inputs are every prefix of a valid reply, a fixed set of hostile documents, and
 * thousands of randomly altered copies of that reply. SampleReply builds the valid reply with
 * TCommandWriter, and LoadAndWalk parses each input and reads the same fields the real readers
 * use. Each test only requires that no crash and no other exception type escapes, since Google
 * Test reports an escaped exception as a failure.
 */
#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Common;

namespace {

// Loads the bytes as a command document and reads through it the way the service and the
// console do. A failure must be one of ours; anything else (a crash, a foreign exception)
// fails the test.
void LoadAndWalk(const std::string& bytes) {
  TMemoryStream stream(bytes);
  TCommandReader reader(stream);
  try {
    // Every step from Load onward sits inside the try, so an error at any stage of the walk ends
    // that document quietly instead of failing the test.
    reader.Load();
    (void)reader.ReadString("name");
    (void)reader.ReadInt64("pid");
    // Each PushNode is paired with a PopNode, bracketing the EnterNode calls between them,
    // including inside the loop.
    reader.PushNode();
    reader.EnterNode("process");
    // The count is taken once, so the loop visits indexes 0 to count-1 of whatever children the
    // damaged document yields.
    const int count = reader.ChildCount();
    for (int i = 0; i < count; ++i) {
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      (void)reader.ReadString("name");
      (void)reader.ReadBool("value");
      reader.PopNode();
    }
    reader.PopNode();
  } catch (const Common::Exception&) {
  }
}

// N counts the terminating NUL, so N - 1 keeps every byte, including embedded NULs that a const
// char* constructor would stop at; Bytes("a\0b") has N = 4 and gives 3 bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Builds three items under process, with value alternating true, false, true; the names contain
// markup characters, quotes and CR LF so that escaping also appears in the bytes being cut and
// altered.
std::string SampleReply() {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.OpenNode("process");
  for (int i = 0; i < 3; ++i) {
    writer.PushNode();
    writer.OpenNode("item");
    writer.WriteInteger("pid", i);
    writer.WriteString("name", "a&b<c>\r\n\"" + std::to_string(i));
    writer.WriteBool("value", i % 2 == 0);
    writer.PopNode();
  }
  writer.SetCommand(TXMLCommand::XmlGetProcessTable);
  writer.SetStatus(true);
  writer.Save();
  return stream.Data();
}

} // namespace

TEST(StreamingRobustness, EveryPrefixOfAReply) {
  const std::string reply = SampleReply();
  // Lengths run from 0 to the full size inclusive, so both the empty input and the complete reply
  // are loaded: size + 1 documents in all.
  for (std::size_t length = 0; length <= reply.size(); ++length) LoadAndWalk(reply.substr(0, length));
}

TEST(StreamingRobustness, HostileDocuments) {
  // Very long runs of opening tags probe nesting depth; deep is loaded both unclosed and with a
  // closing root.
  const std::string nested(200000, '<');
  std::string deep = "<root>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "x";
  // Nested name tags placed along the process/item path the walk enters, so reading reaches the
  // deep part.
  std::string deepProcess = "<root><process><item>";
  for (int i = 0; i < 100000; ++i) deepProcess += "<name>";
  const std::vector<std::string> documents = {
      nested,
      deep,
      deep + "</root>",
      deepProcess,
      Bytes("<root>\0<status/></root>"),
      Bytes("<root><status><value>1</value><message>a\0b</message></status></root>"),
      "<root><status><value>\xFF\xFE</value></status></root>",
      "<root><name>&#0;&#xFFFFFFFF;&#99999999999;&bogus;&</name><status/></root>",
      "<root a='1' a='2'><status/></root>",
      "<root><![CDATA[<status>]]><status><value><![CDATA[1]]></value></status></root>",
      "<!DOCTYPE root [<!ENTITY e \"xxxxxxxxxx\">]><root>&e;&e;<status/></root>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><root><status/></root>",
      Bytes("\xFF\xFE<\0r\0o\0o\0t\0/\0>\0"),
      "<root><process><item><name>x</name></item><item/><item>text</item></process><status/></root>",
      "</root>",
      "<root></root></root>",
      "<root/><root/>",
  };
  for (const std::string& document : documents) LoadAndWalk(document);
}

// Random byte flips of a valid reply: a cheap stand-in for the fuzz target in every run.
TEST(StreamingRobustness, MutatedReplies) {
  const std::string reply = SampleReply();
  // A fixed seed makes every run apply the same mutations, so a failure repeats exactly.
  std::mt19937 random(20240229);
  // The range ends at size - 1, which relies on SampleReply never being empty.
  std::uniform_int_distribution<std::size_t> position(0, reply.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = reply;
    // Rounds cycle through 1 to 4 writes; a position may be hit twice, or rewritten with its own
    // byte, so some rounds change fewer bytes.
    for (int flips = 1 + round % 4; flips > 0; --flips) mutated[position(random)] = static_cast<char>(byte(random));
    LoadAndWalk(mutated);
  }
}
