// The hand-written JSON of `inspect --json`: valid whatever the texts hold.
#include <gtest/gtest.h>

#include "tools/streamer/jsonWriter.h"

namespace Brenlow::Streamer::Tool {
namespace {

TEST(jsonWriterTest, EscapesQuotesControlCharactersAndBrokenUtf8) {
  const std::pair<std::string, std::string> kCases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a UTF-16 surrogate is no UTF-8
  };
  for (const auto& [sIn, sOut] : kCases) EXPECT_EQ(jsonString(sIn), sOut);
}

TEST(jsonWriterTest, PlacesCommasInNestedObjectsAndArrays) {
  std::string sOut;
  cJsonWriter json(sOut);
  json.beginObject();
  json.field("a", int64_t{-1});
  json.key("list");
  json.beginArray();
  json.value(true);
  json.beginObject();
  json.endObject();
  // The largest uint64_t, which would come out wrong if it passed through a signed or floating
  // type. It also needs a comma after the empty object.
  json.value(uint64_t{18446744073709551615u});
  json.endArray();
  json.field("s", "x");
  json.endObject();
  EXPECT_EQ(sOut, "{\"a\":-1,\"list\":[true,{},18446744073709551615],\"s\":\"x\"}");
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
