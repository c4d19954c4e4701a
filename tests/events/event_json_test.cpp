// The event's JSON bytes and the reading of the server's acknowledgement.
#include <gtest/gtest.h>

#include "events/event_json.h"

namespace kavrimot {
namespace {

TEST(EventJsonTest, EventIsCompactWithKeysInOrder) {
  event e{"0123456789abcdef0123456789abcdef", "Rock & Roll.mp3", "win"};
  EXPECT_EQ(encodeEvent(e),
            "{\"eventId\":\"0123456789abcdef0123456789abcdef\",\"filename\":\"Rock \\u0026 Roll.mp3\","
            "\"service\":\"win\"}");
}

TEST(EventJsonTest, StringsAreEscapedLikeAStandardEncoder) {
  struct testCase {
    std::string text;
    const char* want;
  };
  const testCase cases[] = {
      {"plain.wav", "\"plain.wav\""},
      {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
      {"\"q\" \\ /", "\"\\\"q\\\" \\\\ /\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},                        // line and paragraph separators
      {"\xD0\x96\xC3\xA9 \xF0\x9F\x8E\xB5.mp3", "\"\xD0\x96\xC3\xA9 \xF0\x9F\x8E\xB5.mp3\""},  // kept as written
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                                      // a real U+FFFD stays
      // Not UTF-8: one \ufffd for each byte that starts no valid sequence.
      {"a\xFF" "b", "\"a\\ufffdb\""},
      {"\xC3", "\"\\ufffd\""},                                   // cut off at the end
      {"\xE2\x82" "x", "\"\\ufffd\\ufffdx\""},                   // cut off inside
      {"\xC0\x80", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.want) << c.text;
}

enum class ack { present, absent, fails };

TEST(EventJsonTest, AcknowledgementNeedsAnUnsignedTotal) {
  struct testCase {
    std::string body;
    ack want;
  };
  const testCase cases[] = {
      {"{\"total\":1}", ack::present},
      {"{\"total\":0}", ack::present},
      {"{\"TOTAL\":3}", ack::present},
      {"{\"ToTaL\":18446744073709551615}", ack::present},
      {" \r\n{ \"ok\" : true , \"total\" : 2 } ", ack::present},
      {"{\"tot\\u0061l\":1}", ack::present},                 // the key as decoded
      {"{\"other\":{\"total\":\"x\"},\"total\":5}", ack::present},  // other keys, nested, are ignored
      {"{\"total\":1}garbage", ack::present},                // only the first value is read
      {"{\"total\":1}{\"total\":\"x\"}", ack::present},
      {"{\"total\":null,\"Total\":4}", ack::present},        // the last match counts
      {"{\"total\":4,\"Total\":null}", ack::absent},
      {"{}", ack::absent},
      {"{\"count\":1}", ack::absent},
      {"{\"inner\":{\"total\":1}}", ack::absent},
      {"{\"total\":null}", ack::absent},
      {"null", ack::absent},
      {"{\"total\":-1}", ack::fails},
      {"{\"total\":-0}", ack::fails},
      {"{\"total\":1.5}", ack::fails},
      {"{\"total\":1.0}", ack::fails},
      {"{\"total\":1e2}", ack::fails},
      {"{\"total\":18446744073709551616}", ack::fails},  // beyond 64 bits
      {"{\"total\":\"1\"}", ack::fails},
      {"{\"total\":true}", ack::fails},
      {"{\"total\":[1]}", ack::fails},
      {"{\"total\":{}}", ack::fails},
      {"{\"total\":\"x\",\"total2\":1,\"TOTAL\":1}", ack::fails},  // a wrong type is not undone
      {"[{\"total\":1}]", ack::fails},
      {"1", ack::fails},
      {"\"total\"", ack::fails},
      {"ok", ack::fails},
      {"", ack::fails},
      {"{\"total\":1", ack::fails},
      {"{\"total\":01}", ack::fails},
      {"{'total':1}", ack::fails},
  };
  for (const auto& c : cases) {
    acknowledgement a;
    const error e = decodeAcknowledgement(c.body, a);
    const ack got = e ? ack::fails : a.Total ? ack::present : ack::absent;
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << c.body;
  }
}

TEST(EventJsonTest, AcknowledgementIsReadFromTheFirst4096Bytes) {
  // A value that ends at byte 4096 is read; one that ends after it is cut off.
  const std::string head = "{\"total\":7,\"pad\":\"";
  const std::string tail = "\"}";
  const std::string fits = head + std::string(ackReadLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), ackReadLimit);
  acknowledgement a;
  EXPECT_FALSE(decodeAcknowledgement(fits + std::string(10000, ' '), a));
  EXPECT_EQ(a.Total, 7u);

  const std::string longer = head + std::string(ackReadLimit, 'x') + tail;
  EXPECT_TRUE(decodeAcknowledgement(longer, a));
  EXPECT_FALSE(a.Total);
}

}  // namespace
}  // namespace kavrimot
