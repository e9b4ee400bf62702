/*
 * Tests the XML document format used for requests and replies through memory streams. TXMLWriter
 * and TCommandWriter build a tree under a root element and Save it as a byte-order mark followed
 * by compact text; TXMLReader and TCommandReader Load such text back. Both sides keep a cursor
 * that OpenNode and EnterNode move into a child and GoRoot resets, while PushNode and PopNode save
 * and restore it on a stack that Destroy expects to be empty. The command writer appends command
 * and status elements after everything else at Save, and the command reader reads them during
 * Load, which also checks the root and status elements. The tests pin exact bytes, conversions,
 * defaults, error texts and the cleaning of arbitrary bytes.
 */
#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/StreamError.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Common;

namespace {

// UTF-8 byte-order mark that Save writes before the root element.
const std::string BOM = "\xEF\xBB\xBF";

// The message of the exception of type E the call throws, or a note that it threw none.
template <typename E, typename Call>
std::string ErrorOf(Call call) {
  // Exceptions of any other type propagate, so a wrong exception type fails the test instead of
  // matching the note.
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception of the expected type>";
}

// Writes one document with `write` from root, loads it back and hands the reader to `read`.
template <typename Read>
auto RoundTrip(const std::function<void(TXMLWriter&)>& write, Read read) {
  // Uses the plain writer and reader, so the document has no command or status elements and only
  // the value under test.
  TMemoryStream stream;
  TXMLWriter writer(stream);
  write(writer);
  writer.Save();
  TXMLReader reader(stream);
  reader.Load();
  return read(reader);
}

// Writes an entry of a list as every handler does.
void WriteProcessItem(TXMLWriter& writer, std::uint32_t pid, std::int64_t row, const std::string& name) {
  // Push before OpenNode and Pop after the values, so the cursor returns to the list element; each
  // call adds a new item element even when one with that name exists.
  writer.PushNode();
  writer.OpenNode("item");
  writer.WriteCardinal("pid", pid);
  writer.WriteInt64("row", row);
  writer.WriteString("name", name);
  writer.PopNode();
}

} // namespace

TEST(StreamingDocument, RequestBytes) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.Reset();
  writer.SetCommand(TXMLCommand::XmlGetProcessTable);
  // GoRoot moves the cursor back to the root; the command and status still follow online in the
  // bytes because they are added at Save.
  writer.GoRoot();
  writer.WriteBool("online", true);
  writer.Save();
  // Destroy is called with an empty stack, so it does not throw.
  writer.Destroy();
  EXPECT_EQ(stream.Data(), BOM + "<root><online>1</online><command>XmlGetProcessTable</command>"
                                 "<status><value>0</value><message/></status></root>");
}

TEST(StreamingDocument, ReplyWithListBytes) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.PushNode();
  writer.OpenNode("process");
  WriteProcessItem(writer, 4294967295u, 7, "/usr/bin/a b");
  WriteProcessItem(writer, 12, -1, "");
  writer.PopNode();
  // Written after PopNode, so total becomes a child of root next to process, and it holds the full
  // unsigned 64-bit maximum.
  writer.WriteUInt64("total", std::numeric_limits<std::uint64_t>::max());
  writer.SetStatus(true);
  writer.SetCommand(TXMLCommand::XmlGetProcessTable);
  writer.Save();
  writer.Destroy();
  EXPECT_EQ(stream.Data(), BOM +
                               "<root><process>"
                               "<item><pid>4294967295</pid><row>7</row><name>/usr/bin/a b</name></item>"
                               "<item><pid>12</pid><row>-1</row><name/></item>"
                               "</process><total>18446744073709551615</total>"
                               "<command>XmlGetProcessTable</command>"
                               "<status><value>1</value><message/></status></root>");
}

TEST(StreamingDocument, FailedReplyBytesEscapeTheMessage) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.WriteInteger("partial", -2147483647 - 1);
  // WriteDate takes a whole day number and writes it as ISO yyyy-mm-dd text; here 45351 gives
  // 2024-02-29.
  writer.WriteDate("date", 45351);
  writer.SetCommand(TXMLCommand::XmlGetUsageByDate);
  // In the saved message, &, < and > are escaped and the lone line feed becomes CR LF; the double
  // quote is written as is.
  writer.SetMessage("Can't open \"A & B\" <x>\nline 2");
  writer.Save();
  EXPECT_EQ(stream.Data(), BOM +
                               "<root><partial>-2147483648</partial><date>2024-02-29</date>"
                               "<command>XmlGetUsageByDate</command><status><value>0</value>"
                               "<message>Can't open \"A &amp; B\" &lt;x&gt;\r\nline 2</message>"
                               "</status></root>");

  TCommandReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlGetUsageByDate);
  EXPECT_FALSE(reader.Status());
  EXPECT_EQ(reader.Message(), "Can't open \"A & B\" <x>\r\nline 2");
}

TEST(StreamingDocument, SaveAfterNothingHoldsOnlyCommandAndStatus) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  // With nothing set, the command is XmlInvalidCommand, status 0 and the message an empty element.
  writer.Save();
  EXPECT_EQ(stream.Data(), BOM + "<root><command>XmlInvalidCommand</command>"
                                 "<status><value>0</value><message/></status></root>");
  TCommandReader reader(stream);
  reader.Load();
  // Counts only the two children of root that Save added.
  EXPECT_EQ(reader.ChildCount(), 2);
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlInvalidCommand);
}

TEST(StreamingDocument, EveryCommandRoundTripsByName) {
  for (TXMLCommand command : XMLCommands) {
    TMemoryStream stream;
    TCommandWriter writer(stream);
    writer.SetCommand(command);
    writer.SetStatus(true);
    writer.SetMessage("m");
    writer.Save();
    TCommandReader reader(stream);
    reader.Load();
    EXPECT_EQ(reader.Command(), command) << XMLCommandName(command);
    EXPECT_TRUE(reader.Status());
    EXPECT_EQ(reader.Message(), "m");
  }
}

TEST(StreamingDocument, EveryTypeRoundTrips) {
  for (bool value : {true, false}) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteBool("v", value); }, [](TXMLReader& r) { return r.ReadBool("v"); }),
              value);
  }
  for (std::int32_t value : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteInteger("v", value); },
                        [](TXMLReader& r) { return r.ReadInteger("v"); }),
              value);
  }
  for (std::int64_t value : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                             std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteInt64("v", value); }, [](TXMLReader& r) { return r.ReadInt64("v"); }),
              value);
  }
  // Cardinals have no reader of their own; they come back through the 64-bit one.
  for (std::uint32_t value : {0u, 1u, std::numeric_limits<std::uint32_t>::max()}) {
    // Read through ReadInt64 and compared with the widened value, so the maximum 4294967295 must
    // come back unsigned.
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteCardinal("v", value); },
                        [](TXMLReader& r) { return r.ReadInt64("v"); }),
              std::int64_t{value});
  }
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteUInt64("v", value); },
                        [](TXMLReader& r) { return r.ReadUInt64("v"); }),
              value);
  }
  // Whole day numbers, including negative ones and large ones, must return exactly.
  for (double day : {0.0, 1.0, 45351.0, -693593.0, 2958465.0}) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteDate("v", day); }, [](TXMLReader& r) { return r.ReadDate("v"); }),
              day);
  }
  // Covers empty and blank-only text, markup look-alikes, a CDATA end sequence, multi-byte UTF-8
  // and 100000 characters; each must come back exactly.
  const std::string texts[] = {
      "",
      " ",
      "  \t ",
      "\r\n",
      "a\r\nb\r\n",
      "&<>\"'",
      "a]]>b",
      "&amp; &#60; <![CDATA[x]]>",
      "<root><command>XmlEndProcess</command></root>",
      "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80",
      // Control characters and bytes that are not UTF-8 are cleaned, not carried: see
      // AnyBytesInATextGiveAWellFormedDocument.
      " leading and trailing ",
      std::string(100000, 'x'),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(RoundTrip([&](TXMLWriter& w) { w.WriteString("v", text); },
                        [](TXMLReader& r) { return r.ReadString("v"); }),
              text)
        << text.substr(0, 40);
  }
}

TEST(StreamingDocument, LoneLineBreaksAreWrittenAsCrLf) {
  TMemoryStream stream;
  TXMLWriter writer(stream);
  // A lone line feed and a lone carriage return are both written as CR LF.
  writer.WriteString("lf", "a\nb");
  writer.WriteString("cr", "a\rb");
  writer.Save();
  EXPECT_EQ(stream.Data(), BOM + "<root><lf>a\r\nb</lf><cr>a\r\nb</cr></root>");
  TXMLReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.ReadString("lf"), "a\r\nb");
  EXPECT_EQ(reader.ReadString("cr"), "a\r\nb");
}

// The reader keeps what arrives; only the writer changes line breaks.
TEST(StreamingDocument, ReaderKeepsLineBreaksAsReceived) {
  TMemoryStream stream(BOM + "<root><a>x\r\ny</a><b>\r\n</b><c>x\ny\rz</c><d>\r\n\r\n</d></root>");
  TXMLReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.ReadString("a"), "x\r\ny");
  EXPECT_EQ(reader.ReadString("b"), "\r\n");
  EXPECT_EQ(reader.ReadString("c"), "x\ny\rz");
  EXPECT_EQ(reader.ReadString("d"), "\r\n\r\n");
}

TEST(StreamingDocument, BothEmptyFormsReadAlike) {
  // Mixes the self-closing and open-close forms for values, containers and the message.
  TMemoryStream stream(BOM +
                       "<root><a/><b></b><n1/><n2></n2><process/><usage></usage>"
                       "<status><value>1</value><message></message></status>"
                       "<command>XmlResetUsage</command></root>");
  TCommandReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlResetUsage);
  EXPECT_TRUE(reader.Status());
  EXPECT_EQ(reader.Message(), "");
  EXPECT_EQ(reader.ReadString("a"), "");
  EXPECT_EQ(reader.ReadString("b"), "");
  for (const char* container : {"process", "usage"}) {
    reader.PushNode();
    reader.EnterNode(container);
    EXPECT_EQ(reader.ChildCount(), 0) << container;
    reader.PopNode();
  }
  // Present but empty is not missing: a number must have digits.
  for (const char* name : {"n1", "n2"}) {
    // Both empty forms throw the same conversion error, with empty quotes in the message.
    EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadInteger(name); }), "'' is not a valid integer value");
  }
  reader.Destroy();
}

TEST(StreamingDocument, DocumentWithoutByteOrderMarkIsAccepted) {
  // No byte-order mark is needed, so text from other sources can be loaded.
  TMemoryStream stream("<root><pid>42</pid><command>XmlEndProcess</command>"
                       "<status><value>0</value><message/></status></root>");
  TCommandReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlEndProcess);
  EXPECT_EQ(reader.ReadInt64("pid"), 42);
}

TEST(StreamingDocument, MissingValuesReadAsDefaults) {
  TMemoryStream stream(BOM + "<root><item><row>3</row></item></root>");
  TXMLReader reader(stream);
  reader.Load();
  reader.EnterNode("item");
  // An absent child reads as 0, false or empty text for every type instead of throwing.
  EXPECT_EQ(reader.ReadInt64("pid"), 0);
  EXPECT_EQ(reader.ReadInteger("pid"), 0);
  EXPECT_EQ(reader.ReadUInt64("pid"), 0u);
  EXPECT_FALSE(reader.ReadBool("pid"));
  EXPECT_EQ(reader.ReadDate("pid"), 0.0);
  EXPECT_EQ(reader.ReadString("pid"), "");
  EXPECT_EQ(reader.ReadInt64("row"), 3);
}

TEST(StreamingDocument, ListsWalkedByPosition) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  // OpenNode without a preceding push, so only GoRoot brings the cursor back to root afterwards.
  writer.OpenNode("process");
  WriteProcessItem(writer, 1, 10, "/bin/one");
  WriteProcessItem(writer, 2, 20, "/bin/two");
  writer.PushNode();
  writer.OpenNode("item");
  writer.WriteString("name", "/bin/no-pid");
  writer.PopNode();
  writer.GoRoot();
  writer.OpenNode("empty");
  // The command and status are set while the cursor is inside "empty", yet Save still places them
  // under root, as reading them back shows.
  writer.SetCommand(TXMLCommand::XmlGetProcessTable);
  writer.SetStatus(true);
  writer.Save();
  writer.Destroy();

  TCommandReader reader(stream);
  reader.Load();
  struct TEntry {
    std::int64_t Pid;
    std::string Name;
    bool operator==(const TEntry&) const = default;
  };
  const auto readList = [&](const char* container) {
    std::vector<TEntry> entries;
    reader.PushNode();
    reader.EnterNode(container);
    // Items are visited by position; the third has no pid and reads as 0 through the missing-value
    // default.
    const int count = reader.ChildCount();
    for (int i = 0; i < count; ++i) {
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      entries.push_back({reader.ReadInt64("pid"), reader.ReadString("name")});
      reader.PopNode();
    }
    reader.PopNode();
    return entries;
  };
  EXPECT_EQ(readList("process"), (std::vector<TEntry>{{1, "/bin/one"}, {2, "/bin/two"}, {0, "/bin/no-pid"}}));
  EXPECT_EQ(readList("empty"), std::vector<TEntry>{});
  reader.Destroy();
}

// A document indented by another tool: the blanks between elements are not children and
// not values.
TEST(StreamingDocument, IndentedDocumentReadsLikeACompactOne) {
  // The declaration, blank text between elements and the comment are skipped: root has three
  // children and process has two.
  TMemoryStream stream("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <process>\n"
                       "    <item>\n      <pid>1</pid>\n    </item>\n    <item><pid>2</pid></item>\n"
                       "  </process>\n  <!-- note -->\n  <command>XmlGetProcessTable</command>\n"
                       "  <status>\n    <value>true</value>\n    <message/>\n  </status>\n</root>\n");
  TCommandReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlGetProcessTable);
  EXPECT_TRUE(reader.Status());
  EXPECT_EQ(reader.ChildCount(), 3);
  reader.EnterNode("process");
  ASSERT_EQ(reader.ChildCount(), 2);
  reader.EnterNodeByIndex(1);
  EXPECT_EQ(reader.ReadInt64("pid"), 2);
}

TEST(StreamingDocument, TextOfAValueJoinsAllItsDescendants) {
  // ReadString uses the first v and joins the text of every descendant in document order; CDATA is
  // taken as literal text.
  TMemoryStream stream("<root><v>a<x>b<y>c</y></x>d<![CDATA[<e>&]]>f</v><v>second</v></root>");
  TXMLReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.ReadString("v"), "abcd<e>&f");
}

TEST(StreamingDocument, CommandNameMustMatchLetterCase) {
  // Names must match exactly in letter case; a number, an empty element or a missing command all
  // read as XmlInvalidCommand.
  const std::pair<const char*, TXMLCommand> cases[] = {
      {"<command>XmlSessionSetup</command>", TXMLCommand::XmlSessionSetup},
      {"<command>xmlgetprocesstable</command>", TXMLCommand::XmlInvalidCommand},
      {"<command>XMLSESSIONSETUP</command>", TXMLCommand::XmlInvalidCommand},
      {"<command>2</command>", TXMLCommand::XmlInvalidCommand},
      {"<command/>", TXMLCommand::XmlInvalidCommand},
      {"", TXMLCommand::XmlInvalidCommand},
  };
  for (const auto& [element, command] : cases) {
    TMemoryStream stream(BOM + "<root>" + element + "<status><value>0</value><message/></status></root>");
    TCommandReader reader(stream);
    reader.Load();
    EXPECT_EQ(reader.Command(), command) << element;
  }
}

TEST(StreamingDocument, StatusValueWords) {
  for (const char* word : {"true", "TRUE", "True", "1"}) {
    // The status value accepts "true" in any letter case and "1", and a missing message reads as
    // empty.
    TMemoryStream stream(std::string("<root><status><value>") + word + "</value></status></root>");
    TCommandReader reader(stream);
    reader.Load();
    EXPECT_TRUE(reader.Status()) << word;
    EXPECT_EQ(reader.Message(), "");
  }
  TMemoryStream stream("<root><status><value>yes</value></status></root>");
  TCommandReader reader(stream);
  // Load converts the status value itself, so a bad word makes Load throw EConvertError.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.Load(); }), "\"yes\" is not a valid ISO boolean.");
}

TEST(StreamingDocument, LoadFailures) {
  // Root must be the document element named exactly "root", and status must be its direct child; a
  // status nested deeper does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"", "XML stream is empty"},
      {BOM, "Invalid root node"},
      {" \r\n ", "Invalid root node"},
      {"<!-- only a comment -->", "Invalid root node"},
      {"<Root/>", "Invalid root node"},
      {BOM + "<foo><root/></foo>", "Invalid root node"},
      {BOM + "<root><command>XmlSessionSetup</command></root>", "Node \"status\" is not found"},
      {BOM + "<root><item><status/></item></root>", "Node \"status\" is not found"},
  };
  for (const auto& [document, message] : cases) {
    TMemoryStream stream(document);
    TCommandReader reader(stream);
    EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.Load(); }), message) << document;
  }
}

TEST(StreamingDocument, MalformedDocumentFailsWithTheParserText) {
  // The offset counts bytes of the body, the byte-order mark included: 14 is the name in
  // the closing tag that does not match.
  TMemoryStream stream(BOM + "<root><a></root>");
  TXMLReader reader(stream);
  // The error text comes from the parser, followed by the byte offset.
  EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.Load(); }), "Start-end tags mismatch at offset 14");
}

TEST(StreamingDocument, ReadConversionFailures) {
  TMemoryStream stream("<root><b>maybe</b><d>2024-02-30</d><i>12x</i><u>-5</u></root>");
  TXMLReader reader(stream);
  reader.Load();
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadBool("b"); }), "\"maybe\" is not a valid ISO boolean.");
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadDate("d"); }), "\"2024-02-30\" is not a valid ISO date.");
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadInteger("i"); }), "'12x' is not a valid integer value");
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadInt64("i"); }), "'12x' is not a valid integer value");
  // ReadUInt64 rejects a minus sign instead of wrapping it to a large value.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { reader.ReadUInt64("u"); }), "'-5' is not a valid integer value");
}

TEST(StreamingDocument, EnteringAMissingNode) {
  TMemoryStream stream("<root><process><item/><item/></process></root>");
  TXMLReader reader(stream);
  reader.Load();
  EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.EnterNode("usage"); }), "Node \"usage\" is not found");
  reader.EnterNode("process");
  // Index errors use the same message as name errors, with the index as the name.
  EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.EnterNodeByIndex(2); }), "Node \"2\" is not found");
  EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.EnterNodeByIndex(-1); }), "Node \"-1\" is not found");
  // A failed move leaves the cursor where it was.
  EXPECT_EQ(reader.ChildCount(), 2);
}

TEST(StreamingDocument, UnbalancedStackIsReportedByDestroy) {
  TMemoryStream stream;
  TXMLWriter writer(stream);
  writer.PushNode();
  writer.OpenNode("process");
  // Destroy refuses while a push is unmatched; after the PopNode it succeeds.
  EXPECT_EQ(ErrorOf<EStreamError>([&] { writer.Destroy(); }), "Non-empty XML stack");
  writer.PopNode();
  EXPECT_NO_THROW(writer.Destroy());
  // Freed: writes go nowhere and reads give defaults, without touching freed nodes.
  writer.WriteString("v", "x");
  writer.OpenNode("a");

  TXMLReader reader(stream);
  reader.PushNode();
  reader.PushNode();
  reader.PopNode();
  EXPECT_EQ(ErrorOf<EStreamError>([&] { reader.Destroy(); }), "Non-empty XML stack");
  reader.PopNode();
  // Popping an empty stack is an assertion, unlike the stream error Destroy gives for a non-empty
  // one.
  EXPECT_THROW(reader.PopNode(), EAssertionFailed);
  EXPECT_NO_THROW(reader.Destroy());
}

// Saved positions survive a reload as positions at the new root, still counted.
TEST(StreamingDocument, ReloadKeepsTheStackCountButNotOldNodes) {
  TMemoryStream stream("<root><a><v>old</v></a></root>");
  TXMLReader reader(stream);
  reader.Load();
  reader.EnterNode("a");
  reader.PushNode();
  // The new text replaces the stream data, and Load builds a new tree from it.
  stream.SetData("<root><v>new</v></root>");
  reader.Load();
  // The saved entry now points at the new root, so the value is found there and the stack ends
  // empty.
  reader.PopNode();
  EXPECT_EQ(reader.ReadString("v"), "new");
  EXPECT_NO_THROW(reader.Destroy());
}

TEST(StreamingDocument, FailedLoadLeavesNothingOfThePreviousDocument) {
  TMemoryStream stream(BOM + "<root><v>old</v><command>XmlEndProcess</command>"
                             "<status><value>1</value><message>m</message></status></root>");
  TCommandReader reader(stream);
  reader.Load();
  ASSERT_EQ(reader.Command(), TXMLCommand::XmlEndProcess);
  stream.SetData("<root><v>new</v></root>");
  // This document has no status element, so Load throws and also resets command, status and
  // message.
  EXPECT_THROW(reader.Load(), EStreamError);
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlInvalidCommand);
  EXPECT_FALSE(reader.Status());
  EXPECT_EQ(reader.Message(), "");
  // Text cut off inside an element fails to parse, and the reader then holds no tree: values read
  // empty and root has no children.
  stream.SetData("<root><v>");
  EXPECT_THROW(reader.Load(), EStreamError);
  EXPECT_EQ(reader.ReadString("v"), "");
  EXPECT_EQ(reader.ChildCount(), 0);
}

TEST(StreamingDocument, ResetStartsAFreshRequest) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.WriteString("first", "1");
  writer.SetCommand(TXMLCommand::XmlEndProcess);
  writer.Save();
  // Reset empties the stream and the values already written, but the command set earlier still
  // appears in the next Save.
  writer.Reset();
  EXPECT_EQ(stream.Size(), 0u);
  writer.WriteString("second", "2");
  writer.Save();
  EXPECT_EQ(stream.Data(), BOM + "<root><second>2</second><command>XmlEndProcess</command>"
                                 "<status><value>0</value><message/></status></root>");
}

TEST(StreamingDocument, ReaderLoadsFromTheStartWhateverThePosition) {
  TMemoryStream stream;
  TCommandWriter writer(stream);
  writer.WriteInteger("n", 5);
  writer.SetCommand(TXMLCommand::XmlSetSettings);
  writer.Save();
  // The writer leaves the position at the end; Load must read from offset 0 anyway.
  ASSERT_EQ(stream.Position(), stream.Size());
  TCommandReader reader(stream);
  reader.Load();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlSetSettings);
  EXPECT_EQ(reader.ReadInteger("n"), 5);
}

namespace {

// True when a strict XML 1.0 parser (expat: well-formedness, UTF-8, allowed characters)
// takes the whole document; error names its complaint otherwise.
bool StrictlyWellFormed(const std::string& document, std::string& error) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // The final argument marks this buffer as the whole input, so an unfinished document also fails.
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  if (!ok) error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

} // namespace

TEST(StreamingDocument, AnyBytesInATextGiveAWellFormedDocument) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each case pairs raw bytes with the text expected back after writing and loading, used both as
  // an element value and as the status message.
  const struct {
    const char* what;
    std::string value;
    std::string read; // what the reader gets back
  } cases[] = {
      {"plain UTF-8 stays", "/opt/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80", "/opt/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80"},
      {"Latin-1 byte", "/tmp/caf\xE9", "/tmp/caf" + fffd},
      {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
      {"truncated sequence at the end", "a\xE2\x82", "a" + fffd + fffd},
      {"overlong slash", "a\xC0\xAFz", "a" + fffd + fffd + "z"},
      {"encoded surrogate", "a\xED\xA0\x80z", "a" + fffd + fffd + fffd + "z"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80z", "a" + fffd + fffd + fffd + fffd + "z"},
      {"0xFF and 0xFE", "\xFF\xFE", fffd + fffd},
      {"control characters", std::string("a\x01\x1b[31m\x7fz"), "a" + fffd + fffd + "[31m\x7fz"},
      {"form feed and vertical tab", "a\x0b\x0cz", "a" + fffd + fffd + "z"},
      {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE\xEF\xBF\xBFz", "a" + fffd + fffd + "z"},
      {"tab kept", "a\tz", "a\tz"},
      {"markup characters escaped", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>"},
  };
  // The second case replaces the Latin-1 byte with one U+FFFD; in the later rows each byte of a
  // bad or truncated sequence becomes its own U+FFFD, and characters XML 1.0 does not allow
  // (controls other than tab, U+FFFE, U+FFFF) are replaced too, while 0x7F is kept.
  for (const auto& c : cases) {
    TMemoryStream stream;
    TCommandWriter writer(stream);
    writer.SetCommand(TXMLCommand::XmlGetProcessTable);
    writer.PushNode();
    writer.OpenNode("process");
    writer.WriteString("name", c.value);
    writer.PopNode();
    writer.SetStatus(false);
    writer.SetMessage(c.value);
    writer.Save();
    std::string error;
    // The whole saved document must pass a strict UTF-8 XML 1.0 parser, not only this reader.
    EXPECT_TRUE(StrictlyWellFormed(stream.Data(), error)) << c.what << ": " << error;

    // Rewinds before the reader is built; Load itself also reads from the start.
    stream.Seek(0);
    TCommandReader reader(stream);
    reader.Load();
    // The message and the list value are cleaned the same way.
    EXPECT_EQ(reader.Message(), c.read) << c.what;
    reader.EnterNode("process");
    EXPECT_EQ(reader.ReadString("name"), c.read) << c.what;
  }
}
