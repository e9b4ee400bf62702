// XmlGetProcessIcon behind a real command server on a loopback port, with the icon cache
// reading a made-up XDG tree in a temporary folder.

#include "Core/Http/CommandHandlers.h"

#include "Common/Base64.h"
#include "Common/HttpComm/GUIHttpClient.h"
#include "Core/Main.h"
#include "Core/ProcessIcon.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/PngImage.h"
#include "Platform/Sim/FakeProcesses.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace Core;
using Common::TXMLCommand;

namespace fs = std::filesystem;

namespace {

// Builds a fresh XDG-style tree for each test: an executable viewer, a desktop entry naming its
// icon, and a 48x48 PNG under hicolor. It then wires the icon cache, the handlers, a server and a
// client together.
class IconCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path root = FDir.Path();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "icons/hicolor/48x48/apps");
    FViewer = (root / "bin/viewer").string();
    TestSupport::WriteFile(FViewer, "", true);
    TestSupport::WriteFile(root / "bin/plain", "", true);
    // Exec links the viewer's path to the icon name "viewer", which the cache looks up in the icon
    // folders.
    TestSupport::WriteFile(root / "data/applications/viewer.desktop",
                           "[Desktop Entry]\nName=Viewer\nExec=" + FViewer + "\nIcon=viewer\n");
    // Noise compresses badly, so the Base64 text runs over many lines.
    Platform::TRgbaImage picture;
    picture.Width = picture.Height = 48;
    // A fixed seed gives the same picture on every run.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 48 * 48 * 4; ++i) {
      seed = seed * 1103515245 + 12345;
      picture.Pixels.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
    const auto png = Platform::EncodePng(picture);
    std::ofstream(root / "icons/hicolor/48x48/apps/viewer.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // The pixmaps folder does not exist yet; one test creates it later.
    FIcon = std::make_unique<TProcessIcon>(Platform::CreateSystemProgramIcons(Platform::TProgramIconOptions{
        .DesktopEntries = std::make_shared<Platform::TDesktopEntryIndex>(std::vector<std::string>{(root / "data").string()},
                                                                         std::vector<std::string>{}),
        .IconDirs = {(root / "icons").string()},
        .PixmapDirs = {(root / "pixmaps").string()}}));
    // Set before the server starts so its handlers can reach the cache; TearDown clears it before
    // the cache is freed.
    Core::ProcessIcon = FIcon.get();
    FHandlers = std::make_unique<TCommandHandlers>(&FProcesses);
    TPasswordCheck check;
    check.Verify = [](const std::string&) { return true; };
    check.IsEmpty = [] { return false; };
    // Port 0 lets the system pick a free port, which Port() reads back for the client. The check
    // accepts any password.
    FServer = std::make_unique<THttpCommandServer>(0, true, check, FHandlers.get());
    FServer->Start();
    FClient = std::make_unique<Common::TGUIHttpClient>("127.0.0.1", "any", FServer->Port());
  }

  void TearDown() override {
    // Client, server and handlers go first, so no request can still reach the cache once it is
    // freed.
    FClient.reset();
    FServer.reset();
    FHandlers.reset();
    Core::ProcessIcon = nullptr;
    FIcon.reset();
  }

  // Sends the command, marks the test failed if the reply status is false, and returns the "icon"
  // string.
  std::string IconText(const std::vector<std::string>& names, const std::vector<Common::TCommandValue>& values) {
    FClient->SendCommand(TXMLCommand::XmlGetProcessIcon, names, values);
    Common::TCommandReader& reader = FClient->Reader();
    reader.GoRoot();
    EXPECT_TRUE(reader.Status());
    return reader.ReadString("icon");
  }
  std::string IconText(const std::string& fileName, int size) {
    return IconText({"filename", "iconsize"}, {fileName, size});
  }

  int CacheCount() {
    // The cache is locked while Count reads it.
    std::lock_guard guard(*FIcon);
    return FIcon->Count();
  }

  TestSupport::TTempDir FDir;
  std::string FViewer;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<TProcessIcon> FIcon;
  std::unique_ptr<TCommandHandlers> FHandlers;
  std::unique_ptr<THttpCommandServer> FServer;
  std::unique_ptr<Common::TGUIHttpClient> FClient;
};

} // namespace

TEST_F(IconCommandTest, IconTravelsAsBase64InLinesOf76) {
  const std::string text = IconText(FViewer, 32);
  // More than three full lines, so the line-length check covers several lines.
  ASSERT_GT(text.size(), 76u * 3);
  // Every line but the last is 76 characters, each followed by CR LF.
  std::string joined;
  std::size_t at = 0;
  while (true) {
    const auto crlf = text.find("\r\n", at);
    if (crlf == std::string::npos) {
      EXPECT_LE(text.size() - at, 76u);
      joined += text.substr(at);
      break;
    }
    ASSERT_EQ(crlf - at, 76u) << "line starting at " << at;
    joined += text.substr(at, 76);
    at = crlf + 2;
  }
  // Only Base64 characters remain once line breaks are removed.
  EXPECT_EQ(joined.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);

  const auto ico = Common::Base64Decode(joined);
  ASSERT_GT(ico.size(), 22u);
  // ICO header: reserved 0, type 1 (icon), one image, little-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(ico.begin(), ico.begin() + 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0}));
  // The entry gives the requested size, 32, not the source's 48, so the icon was scaled.
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[7], 32);
  // 6 header bytes plus one 16-byte directory entry put the PNG data at offset 22.
  const auto image = Platform::DecodePng(ico.data() + 22, ico.size() - 22);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width, 32);
  EXPECT_EQ(image->Height, 32);
}

TEST_F(IconCommandTest, LaterRequestsGetTheFirstAnswer) {
  const std::string first = IconText(FViewer, 32);
  ASSERT_FALSE(first.empty());
  // Size 16 returns the cached 32-pixel icon, so the cache is keyed on the file and not on the
  // size.
  EXPECT_EQ(IconText(FViewer, 16), first);
  // The picture may even vanish: the cache answers.
  fs::remove(FDir.Path() / "icons/hicolor/48x48/apps/viewer.png");
  EXPECT_EQ(IconText(FViewer, 32), first);
  EXPECT_EQ(CacheCount(), 1);
}

TEST_F(IconCommandTest, NoIconIsAnEmptySuccessAndIsKept) {
  const std::string plain = (FDir.Path() / "bin/plain").string();
  EXPECT_EQ(IconText(plain, 16), "");
  EXPECT_EQ(IconText("/no/such/program", 16), "");
  // Both empty answers are kept, one for each path.
  EXPECT_EQ(CacheCount(), 2);
  // The icon appearing later does not change the kept answer.
  fs::create_directories(FDir.Path() / "pixmaps");
  fs::copy_file(FDir.Path() / "icons/hicolor/48x48/apps/viewer.png", FDir.Path() / "pixmaps/plain.png");
  EXPECT_EQ(IconText(plain, 16), "");
  // A missing size reads as 0, which no icon has: a failed reply, and nothing is kept, so
  // the program's icon still comes with a proper size.
  for (const auto& [names, values] :
       {std::pair<std::vector<std::string>, std::vector<Common::TCommandValue>>{{"filename"}, {FViewer}},
        {{"filename", "iconsize"}, {FViewer, 0}},
        {{"filename", "iconsize"}, {FViewer, 257}}}) {
    // Each case (size missing, 0 and 257) must throw with the size message.
    try {
      FClient->SendCommand(TXMLCommand::XmlGetProcessIcon, names, values);
      ADD_FAILURE() << "no failure";
    } catch (const Common::EHttpException& e) {
      EXPECT_NE(std::string(e.what()).find("Icon size must be from 1 to 256 pixels"), std::string::npos) << e.what();
    }
  }
  // The failed requests added no entries.
  EXPECT_EQ(CacheCount(), 2);
  EXPECT_NE(IconText(FViewer, 16), "");
}

TEST_F(IconCommandTest, RequestWaitsForTheCacheLock) {
  std::future<std::string> reply;
  {
    // Holding the cache lock while another client sends a request shows that the request waits for
    // it.
    std::lock_guard guard(*FIcon);
    reply = std::async(std::launch::async, [this] {
      Common::TGUIHttpClient client("127.0.0.1", "any", FServer->Port());
      client.SendCommand(TXMLCommand::XmlGetProcessIcon, {"filename", "iconsize"}, {FViewer, 16});
      client.Reader().GoRoot();
      return client.Reader().ReadString("icon");
    });
    // No reply while the lock is held.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  }
  // The reply arrives once the lock is released.
  EXPECT_FALSE(reply.get().empty());
}
