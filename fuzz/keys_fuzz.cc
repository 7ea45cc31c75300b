// The key decoder on arbitrary terminal input. Bytes that arrive close
// together make the same keys however the reads split them; a timeout takes
// what is held as it stands and starts afresh; every key is one code-page
// byte or a NUL and a scan code; text without escapes comes out key for key.
//
// The first byte of the input chooses where the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {
namespace {

void Check(bool holds, const char* what, std::string_view bytes) {
  if (holds) {
    return;
  }
  std::fprintf(stderr, "keys fuzz: %s; input bytes:", what);
  for (char c : bytes) {
    std::fprintf(stderr, " %02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

void Drain(KeyDecoder& decoder, std::vector<DecodedKey>& keys) {
  while (std::optional<DecodedKey> key = decoder.Next()) {
    keys.push_back(*key);
  }
}

// The keys of `pieces` read one after another, then the timeout.
std::vector<DecodedKey> Decode(const std::vector<std::string_view>& pieces, bool drain_between) {
  KeyDecoder decoder(CodePage::Pc437());
  std::vector<DecodedKey> keys;
  for (std::string_view piece : pieces) {
    decoder.Feed(piece);
    if (drain_between) {
      Drain(decoder, keys);
    }
  }
  decoder.TimedOut();
  Drain(decoder, keys);
  if (decoder.Unfinished()) {
    keys.push_back({DecodedKey::Kind::kKey, "<bytes still held after the timeout>"});
  }
  return keys;
}

// The key of one plain byte: anything but ESC and the bytes above 7Fh.
std::string PlainKey(char c) {
  switch (c) {
    case '\n':
    case '\r':
      return "\r";
    case '\b':
    case '\x7f':
      return "\b";
    case '\0':
      return std::string{'\0', '\x03'};  // Ctrl+Space, as the PC's Ctrl+2
    default:
      return std::string(1, c);
  }
}

// What `bytes` make when they hold no ESC: each character one key, or one
// refusal when the code page lacks it, it is not UTF-8 or it is the glyph of
// a control byte.
std::vector<DecodedKey> KeysOfText(std::string_view bytes) {
  std::vector<DecodedKey> keys;
  while (!bytes.empty()) {
    const auto lead = static_cast<std::uint8_t>(bytes.front());
    if (lead < 0x80) {
      keys.push_back({DecodedKey::Kind::kKey, PlainKey(bytes.front())});
      bytes.remove_prefix(1);
      continue;
    }
    const Utf8Char c = FirstUtf8(bytes);
    const auto byte = c.kind == Utf8Char::Kind::kChar ? ByteOf(c.code) : std::nullopt;
    // The glyph of a byte below 20h would type a control key: refused.
    if (byte && *byte >= 0x20) {
      keys.push_back({DecodedKey::Kind::kKey, std::string(1, static_cast<char>(*byte))});
    } else {
      keys.push_back({DecodedKey::Kind::kRefused, {}});
    }
    bytes.remove_prefix(c.length);
  }
  return keys;
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  if (size == 0) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view bytes(input);
  const std::size_t split = data[0] % (bytes.size() + 1);
  const std::string_view head = bytes.substr(0, split);
  const std::string_view tail = bytes.substr(split);

  const std::vector<DecodedKey> whole = Decode({bytes}, false);
  std::vector<std::string_view> single_bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    single_bytes.push_back(bytes.substr(i, 1));
  }
  Check(Decode(single_bytes, true) == whole, "byte by byte the keys differ", bytes);
  Check(Decode({head, tail}, false) == whole, "split in two reads the keys differ", bytes);
  Check(Decode({head, tail}, true) == whole, "taking keys between reads changes them", bytes);

  // A timeout between the reads: the second read starts afresh.
  {
    KeyDecoder decoder(CodePage::Pc437());
    std::vector<DecodedKey> keys;
    decoder.Feed(head);
    decoder.TimedOut();
    Check(!decoder.Unfinished(), "bytes still held after a timeout", bytes);
    Drain(decoder, keys);
    decoder.Feed(tail);
    decoder.TimedOut();
    Drain(decoder, keys);
    std::vector<DecodedKey> apart = Decode({head}, false);
    const std::vector<DecodedKey> second = Decode({tail}, false);
    apart.insert(apart.end(), second.begin(), second.end());
    Check(keys == apart, "a timeout did not start the decoder afresh", bytes);
  }

  Check(whole.size() <= bytes.size(), "more keys than bytes", bytes);
  for (const DecodedKey& key : whole) {
    if (key.kind == DecodedKey::Kind::kRefused) {
      Check(key.text.empty(), "a refusal with a key text", bytes);
      continue;
    }
    const bool ordinary = key.text.size() == 1 && key.text[0] != '\0';
    const bool extended = key.text.size() == 2 && key.text[0] == '\0';
    Check(ordinary || extended, "a key text that is neither a byte nor NUL and a scan code", bytes);
  }
  if (bytes.find('\x1b') == std::string_view::npos) {
    Check(whole == KeysOfText(bytes), "text without escapes did not come out key for key", bytes);
  }
  return 0;
}
