#include "events/event_json.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kavrimot {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, char32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hexDigits[(code >> shift) & 0xF]);
}

}  // namespace

std::string jsonString(std::string_view text) {
  const std::string s(text);
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t c = nextCodePoint(s, pos);
    if (c == 0xFFFD && pos - start == 1) {
      out += "\\ufffd";  // not UTF-8: replaced, one per byte
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        appendEscape(out, c);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      appendEscape(out, c);
      continue;
    }
    out.append(s, start, pos - start);  // as it was written
  }
  out += '"';
  return out;
}

std::string encodeEvent(const event& e) {
  return "{\"eventId\":" + jsonString(e.ID) + ",\"filename\":" + jsonString(e.Filename) +
         ",\"service\":" + jsonString(e.Service) + "}";
}

namespace {

const error errAcknowledgement = error::kind("acknowledgement");

// Follows the first JSON value event by event: only the keys of the
// outermost object are looked at, in the order they are written.
class ackReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  std::optional<uint64_t> total;
  bool wrongType = false;  // "total" held something else, or the value is not an object

  bool null() override { return scalar(std::nullopt, true); }
  bool boolean(bool) override { return scalar(std::nullopt, false); }
  bool number_integer(json::number_integer_t) override { return scalar(std::nullopt, false); }
  bool number_unsigned(json::number_unsigned_t value) override { return scalar(value, true); }
  bool number_float(json::number_float_t, const json::string_t&) override { return scalar(std::nullopt, false); }
  bool string(json::string_t&) override { return scalar(std::nullopt, false); }
  bool binary(json::binary_t&) override { return scalar(std::nullopt, false); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(json::string_t& name) override {
    forTotal_ = depth_ == 1 && lowerASCII(name) == "total";
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value that is not a container: the whole value, or a member's.
  bool scalar(std::optional<uint64_t> number, bool fitsTotal) {
    if (depth_ == 0) {
      wrongType = !(fitsTotal && !number);  // only null stands in for an object
    } else if (depth_ == 1 && forTotal_) {
      if (!fitsTotal) wrongType = true;
      total = number;
    }
    forTotal_ = false;
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0 && !object) wrongType = true;
    if (depth_ == 1 && forTotal_) wrongType = true;  // "total" is an object or array
    forTotal_ = false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool forTotal_ = false;
};

}  // namespace

error decodeAcknowledgement(std::string_view body, acknowledgement& ack) {
  ack = acknowledgement();
  const std::string_view read = body.substr(0, ackReadLimit);
  ackReader reader;
  // Not strict: the first value is read and whatever follows it is left.
  const bool parsed = nlohmann::json::sax_parse(read.begin(), read.end(), &reader,
                                                nlohmann::json::input_format_t::json, false);
  if (!parsed) return error::wrap(errAcknowledgement, "acknowledgement: not JSON");
  if (reader.wrongType) return error::wrap(errAcknowledgement, "acknowledgement: wrong type");
  ack.Total = reader.total;
  return {};
}

}  // namespace kavrimot
