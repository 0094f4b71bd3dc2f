/*
 * Runs the feedback chat without a window: composer text and pending attachments go in,
 * send_chat_message turns them into a message for the sender, and feedback_chat_set_status moves
 * that message on by its id. All of this state sits in the one object that feedback_chat()
 * returns, so the fixture resets it around each test and then installs its own clock and recording
 * sender. Further tests add files and pasted images, reload the history from the settings and
 * repair the alpha of pasted bitmaps.
 */
#include "feedback/chat_conversation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/image_codec.hpp"
#include "foundation/settings.hpp"
#include "support/data_folder.hpp"
#include "support/images.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wrenfeedback;

struct Sent {
  // Equal to the message's time_id, so a retry can be matched with the message it belongs to.
  double id;
  std::string text;
  std::size_t attachments;
  std::string tag;
};

// A conversation without a window, a fixed clock and a sender that records what it gets.
class ChatConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_testing::reset();
    // The clock stands still, so messages sent within one test share a time and their ids have to
    // be told apart by other means.
    feedback_chat().clock = [this] { return now; };
    set_feedback_chat_sender([this](double id, const std::string& text,
                                    const std::vector<Attachment>& attachments,
                                    const std::string& tag, std::string* error) {
      sent.push_back({id, text, attachments.size(), tag});
      // An empty refusal leaves the error text empty, which lets the chat fill in its own wording.
      if (!accept) *error = refusal;
      return accept;
    });
  }
  void TearDown() override { chat_testing::reset(); }

  static Attachment png(const std::string& name) {
    return {name, "image/png", wren::testing::png_image(4, 4, 2, [](int, int) { return 0x3366CCu; })};
  }
  void send(const std::string& text) {
    feedback_chat().composer = text;
    send_chat_message();
  }

  wren::testing::ScopedDataFolder data_;
  double now = 1'800'000'000'000.0;
  bool accept = true;
  std::string refusal;
  std::vector<Sent> sent;
};

TEST_F(ChatConversation, SendingMakesOneMessagePerSendWithUniqueIds) {
  auto& chat = feedback_chat();
  // Text that trims to nothing is not sent while no attachment is pending. Further down, the same
  // empty text does go out, because a.png is waiting.
  send(" \n\t \n");
  EXPECT_TRUE(chat.messages.empty());
  EXPECT_TRUE(sent.empty());

  chat.pending.push_back(png("a.png"));
  chat.ai_mode = true;
  chat.notice = "earlier notice";
  send("");
  send("  hello\r\nworld \n");
  ASSERT_EQ(chat.messages.size(), 2u);
  EXPECT_EQ(chat.messages[0].text, "(attachment only)");
  EXPECT_EQ(chat.messages[0].image_count, 1);
  EXPECT_EQ(chat.messages[1].text, "hello\nworld");
  // Both sends see the same clock value, so the second id moves up by 0.001. Near 1.8e12
  // neighbouring doubles lie about 0.00024 apart, so a step of that size is still kept.
  EXPECT_EQ(chat.messages[1].time_id, chat.messages[0].time_id + 0.001);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tag, "ai-content");
  EXPECT_EQ(sent[0].attachments, 1u);
  // ai_mode was set once before both sends, so the missing tag shows that it holds for one message
  // only.
  EXPECT_EQ(sent[1].tag, "");
  EXPECT_TRUE(chat.notice.empty());
  EXPECT_TRUE(chat.pending.empty());
  EXPECT_TRUE(chat.composer.empty());
  // ok is -1 while a message is under way, 1 once it is delivered and 0 once it has failed.
  EXPECT_EQ(chat.messages[0].ok, -1);
  EXPECT_EQ(chat_in_flight_count(), 2u);
}

TEST_F(ChatConversation, StatusesMoveAMessageThroughItsStates) {
  auto& chat = feedback_chat();
  send("first");
  const double id = chat.messages[0].time_id;
  // Status 2 means queued: the message keeps the reason in err but still counts as in flight.
  // Status 1 is delivered and 3 is failed.
  feedback_chat_set_status(id, 2, "offline");
  EXPECT_EQ(chat.messages[0].ok, -1);
  EXPECT_TRUE(chat.messages[0].queued);
  EXPECT_EQ(chat.messages[0].err, "offline");
  EXPECT_EQ(chat_in_flight_count(), 1u);
  feedback_chat_set_status(id, 1, "");
  EXPECT_EQ(chat.messages[0].ok, 1);
  EXPECT_FALSE(chat.messages[0].queued);
  EXPECT_TRUE(chat.messages[0].err.empty());
  EXPECT_EQ(chat_in_flight_count(), 0u);
  // Delivery drops the outgoing entry, whereas a failed message keeps its own.
  EXPECT_FALSE(chat.outgoing.contains(id));
  feedback_chat_set_status(id + 5, 3, "unknown id");  // no such message: nothing changes
  EXPECT_EQ(chat.messages.size(), 1u);
}

TEST_F(ChatConversation, RefusalsFailTheMessageWithTheRightText) {
  struct Case {
    bool has_sender;
    bool accept;
    std::string refusal;
    std::string mime;
    std::string err;
    // How many calls the sender must have seen: 0 where the message fails before being handed
    // over, for want of a sender or because of the attachment's type.
    std::size_t reached_sender;
  };
  const std::vector<Case> cases = {
      {false, true, "", "image/png", "Sending feedback is turned off in this copy of Wrenfolio.", 0},
      {true, false, "", "image/png", "Sending feedback is turned off in this copy of Wrenfolio.", 1},
      {true, false, "The service is busy.", "image/png", "The service is busy.", 1},
      {true, true, "", "application/x-msdownload",
       "attachment rejected: unsupported type or over 5.2 MB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Each case needs a fresh chat and the recording sender, which the first case takes away. The
    // list of sent messages belongs to the fixture, so it is cleared separately.
    SetUp();
    sent.clear();
    if (!c.has_sender) set_feedback_chat_sender({});
    accept = c.accept;
    refusal = c.refusal;
    auto attachment = png("a.png");
    attachment.mime = c.mime;
    feedback_chat().pending.push_back(attachment);
    send("text");
    auto& chat = feedback_chat();
    ASSERT_EQ(chat.messages.size(), 1u);
    EXPECT_EQ(chat.messages[0].ok, 0);
    EXPECT_EQ(chat.messages[0].err, c.err);
    EXPECT_EQ(sent.size(), c.reached_sender);
    EXPECT_EQ(chat_in_flight_count(), 0u);
    EXPECT_TRUE(chat.outgoing.contains(chat.messages[0].time_id));  // offers its buttons
  }
}

TEST_F(ChatConversation, AFailedMessageCanBeRetriedTextOnlyOrTakenBack) {
  auto& chat = feedback_chat();
  chat.pending = {png("a.png"), png("b.png")};
  send("broken");
  const double id = chat.messages[0].time_id;
  resend_chat_entry(id, false);  // still in flight: nothing
  EXPECT_EQ(sent.size(), 1u);
  feedback_chat_set_status(id, 3, "timed out");
  EXPECT_EQ(chat.messages[0].ok, 0);

  chat.composer = "abc";
  // The failed text goes on a new line below what is being typed, so the draft is not lost, and
  // both attachments return to pending.
  restore_chat_entry(id);
  EXPECT_EQ(chat.composer, "abc\nbroken");
  EXPECT_EQ(chat.pending.size(), 2u);
  EXPECT_EQ(chat.messages[0].ok, 0);  // restoring leaves the message as it is

  // With true only the text is sent again. The message keeps its id and goes back to being in
  // flight, and its image count drops to 0.
  resend_chat_entry(id, true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].id, id);
  EXPECT_EQ(sent[1].text, "broken");
  EXPECT_EQ(sent[1].attachments, 0u);
  EXPECT_EQ(chat.messages[0].image_count, 0);
  EXPECT_EQ(chat.messages[0].ok, -1);
  EXPECT_TRUE(chat.messages[0].err.empty());
}

TEST_F(ChatConversation, AttachmentsStopAtSixWithANoticeForTheRest) {
  wren::testing::TempFolder folder;
  std::vector<std::string> paths;
  for (int i = 1; i <= 7; ++i) {
    paths.push_back((folder.path() / ("shot" + std::to_string(i) + ".png")).string());
    std::ofstream(paths.back(), std::ios::binary) << png("x").data;
  }
  add_attachment_files(paths);
  auto& chat = feedback_chat();
  EXPECT_EQ(chat.pending.size(), 6u);
  EXPECT_EQ(chat.notice, "Only 6 attachments per message — “shot7.png” was not added.");

  std::vector<std::string> notices;
  // Pasting reports through the caller's list, where adding files sets chat.notice.
  add_pasted_image(png("x").data, notices);
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Only 6 attachments per message — extra images were not added."});
  chat.pending.resize(2);
  notices.clear();
  add_pasted_image(png("x").data, notices);
  EXPECT_TRUE(notices.empty());
  // The number is the place the image takes: two were pending, so this is the third.
  EXPECT_EQ(chat.pending.back().name, "screenshot-3.png");
  // At more than 5300000 bytes this is over the limit and would have to be re-encoded, which fails
  // because it cannot be decoded.
  add_pasted_image("not a picture, and far too large" + std::string(5300000, 'x'), notices);
  EXPECT_EQ(notices, std::vector<std::string>{"A pasted image could not be encoded."});
}

// A 6 MB screenshot is re-encoded to fit: a flat one stays PNG, a noisy one becomes JPEG, and
// its name follows the type.
TEST_F(ChatConversation, AnOversizedScreenshotIsReencodedAndNamedForItsType) {
  auto stored_png = [](const std::function<std::uint32_t(int, int)>& paint) {
    GdkPixbuf* pixbuf = wren::testing::make_pixbuf(1450, 1450, paint);
    gchar* buffer = nullptr;
    gsize size = 0;
    // Compression 0 stores the pixels as they are, so even a flat picture passes 6 MB: 1450 × 1450
    // pixels at three bytes each are 6307500 bytes.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "0", nullptr));
    // The length is passed because PNG data contains zero bytes. The string holds its own copy, so
    // the GLib buffer can be freed right after.
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
  };
  // State of a linear congruential generator, advanced once per pixel. The low bits of such a
  // generator repeat quickly, so the noise is taken from bit 8 upwards.
  std::uint32_t seed = 12345;
  const struct {
    std::string png;
    const char *name, *mime;
  } cases[] = {
      {stored_png([](int, int) { return 0x3366CCu; }), "screenshot-1.png", "image/png"},
      {stored_png([&](int, int) { return seed = seed * 1664525u + 1013904223u, seed >> 8; }), "screenshot-1.jpg",
       "image/jpeg"},
  };
  for (const auto& c : cases) {
    // Empties the pending list, so that each case names its image screenshot-1.
    chat_testing::reset();
    ASSERT_GT(c.png.size(), 6000000u);
    std::vector<std::string> notices;
    add_pasted_image(c.png, notices);
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(feedback_chat().pending.size(), 1u);
    const Attachment& shot = feedback_chat().pending[0];
    EXPECT_EQ(shot.name, c.name);
    EXPECT_EQ(shot.mime, c.mime);
    EXPECT_LE(shot.data.size(), 5242880u);
  }
}

// A picture in a file type the service does not take becomes a converted copy and the zipped
// original: both go in together, or neither does.
TEST_F(ChatConversation, AFileOfTwoCandidatesNeedsTwoSlots) {
  wren::testing::TempFolder folder;
  const std::string path = (folder.path() / "diagram.xyz").string();
  // The bytes are a real PNG under an unknown extension, so the picture has to be recognised by
  // its content.
  std::ofstream(path, std::ios::binary) << png("x").data;
  auto& chat = feedback_chat();
  // Five of the six places are taken, so the pair does not fit and neither half is added.
  chat.pending.assign(5, png("p.png"));
  add_attachment_files({path});
  EXPECT_EQ(chat.pending.size(), 5u);
  EXPECT_EQ(chat.notice, "“diagram.xyz” needs 2 slots, 1 left.");

  chat.pending.resize(4);
  add_attachment_files({path});
  ASSERT_EQ(chat.pending.size(), 6u);
  EXPECT_EQ(chat.pending[4].name, "diagram.png");
  EXPECT_EQ(chat.pending[5].name, "diagram.xyz.zip");
  EXPECT_EQ(chat.notice.rfind("“diagram.xyz”: converted from .xyz to PNG; original sent zipped", 0), 0u)
      << chat.notice;
}

TEST_F(ChatConversation, TheLastFiftyMessagesSurviveARestart) {
  for (int i = 0; i < 60; ++i) send("message " + std::to_string(i));
  EXPECT_EQ(feedback_chat().messages.size(), 60u);  // memory is not trimmed
  const double last = feedback_chat().messages.back().time_id;

  chat_testing::reset();
  // Drops the settings held in memory, so the history has to come from what was saved; otherwise
  // the test could pass with nothing written.
  wren::settings_testing::forget_loaded_settings();
  load_chat_history();
  auto& chat = feedback_chat();
  ASSERT_EQ(chat.messages.size(), 50u);
  // 60 messages less the 50 that are kept puts message 10 at the front.
  EXPECT_EQ(chat.messages.front().text, "message 10");
  EXPECT_EQ(chat.last_time_id, last);
  // A history text that does not parse leaves memory as it is.
  wren::set_setting_string(kChatHistoryKey, "{not an array");
  load_chat_history();
  EXPECT_EQ(chat.messages.size(), 50u);
}

// Bitmaps that ignore alpha arrive with every alpha byte 0: they must not paste as nothing.
TEST(OpaqueBitmapPng, ClearAlphaBecomesOpaqueRealAlphaStays) {
  struct Case {
    std::uint8_t first_alpha, second_alpha, want_first, want_second;
  };
  // In the middle case one pixel has an alpha of 128. That is enough for the alpha to count as
  // real, so the clear pixel beside it stays clear.
  for (const Case c : {Case{0, 0, 255, 255}, Case{0, 128, 0, 128}, Case{255, 255, 255, 255}}) {
    std::vector<std::uint8_t> pixels = {0x30, 0x20, 0x10, c.first_alpha,
                                        0x30, 0x20, 0x10, c.second_alpha};
    std::string png;
    ASSERT_TRUE(wren::encode_png(pixels, 2, 1, png));
    const std::string out = opaque_bitmap_png(png);
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> back;
    bool has_alpha = false;
    ASSERT_TRUE(wren::decode_image(out, w, h, back, has_alpha));
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(back[3], c.want_first);
    EXPECT_EQ(back[7], c.want_second);
    if (c.want_first == 255) {
      EXPECT_EQ(back[2], 0x10);  // the colour survives
    }
  }
  EXPECT_TRUE(opaque_bitmap_png("not a picture").empty());
}

}  // namespace
