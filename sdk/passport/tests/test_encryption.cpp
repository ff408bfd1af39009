// Known-answer tests of the digest, MAC, Base64 and AES helpers.
#include <gtest/gtest.h>

#include <passport/encryption.h>

#include <string>
#include <vector>

using passport::IEncryption;

namespace {

// Turns each pair of hex digits into one byte, so "0b" gives the byte 11. Writing the bound as i +
// 1 < size avoids wrapping below zero on an empty text and leaves out a lone last digit. std::stoi
// throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One byte per character with no terminator added, so the vector's size is the text's length.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reverse of Unhex, in lower case: 0xf5 gives f, then 5. The element type is unsigned, so the
// shift yields 0 to 15 and stays inside the digit table.
std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (uint8_t b : v) {
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

}  // namespace

TEST(Sha256, FipsVectors) {
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  // The 56-byte row matters for padding: with the marker byte and the 8-byte length it needs 65
  // bytes, one more than a block, so a second block has to be hashed.
  for (const auto& c : cases) EXPECT_EQ(IEncryption::Sha256(c.in), c.hex) << c.in;
}

TEST(Sha256, HashesPastZeroBytes) {
  // The explicit length keeps all three bytes; without it the string would end at the zero and
  // equal "a", and the comparison below would prove nothing.
  std::string withZero("a\0b", 3);
  EXPECT_NE(IEncryption::Sha256(withZero), IEncryption::Sha256("a"));
  // 32 digest bytes as two hex digits each.
  EXPECT_EQ(IEncryption::Sha256(withZero).size(), 64u);
}

TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::string key, data, hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // The 131-byte keys are longer than SHA-256's 64-byte block and take the path where the key
  // itself is hashed first; the shorter ones are padded instead.
  for (const auto& c : cases) EXPECT_EQ(IEncryption::HmacSha256(c.key, c.data), c.hex) << c.data;
}

TEST(HmacSha256, EmptyKeyAndArgumentOrder) {
  // RFC 2104 value for an empty key and empty message.
  EXPECT_EQ(IEncryption::HmacSha256("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // Both parameters are strings, so a caller that swaps them still compiles. The key goes first,
  // and the swapped call gives another MAC.
  EXPECT_NE(IEncryption::HmacSha256("key", "data"), IEncryption::HmacSha256("data", "key"));
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  // The rows run through the three possible remainders of a length divided by 3: none gives no
  // padding, one byte gives two equals signs, two bytes give one.
  for (const auto& c : cases) {
    std::string enc = IEncryption::Base64Encode(c.in.data(), static_cast<int>(c.in.size()), false);
    EXPECT_EQ(enc, c.out) << c.in;
    EXPECT_EQ(IEncryption::Base64Decode(enc.data(), static_cast<int>(enc.size()), false), c.in);
  }
}

// With the last argument true, a line break follows each 64 characters and also the end of the
// text. 48 bytes fill exactly one line, giving 65 characters. The 49th byte adds a second line of
// 4 characters and its break, giving 70.
TEST(Base64, LineLayout) {
  std::string d48(48, 'x'), d49(49, 'x');
  std::string e48 = IEncryption::Base64Encode(d48.data(), 48, true);
  std::string e49 = IEncryption::Base64Encode(d49.data(), 49, true);
  ASSERT_EQ(e48.size(), 65u);
  EXPECT_EQ(e48.back(), '\n');
  ASSERT_EQ(e49.size(), 64u + 1 + 4 + 1);
  EXPECT_EQ(e49[64], '\n');
  EXPECT_EQ(e49.back(), '\n');
  EXPECT_EQ(IEncryption::Base64Encode(d48.data(), 48, false).size(), 64u);
  std::string flat49 = IEncryption::Base64Encode(d49.data(), 49, false);
  EXPECT_EQ(flat49.size(), 68u);
  EXPECT_EQ(flat49.find('\n'), std::string::npos);
  // Text with line breaks is decoded with the same flag it was encoded with.
  EXPECT_EQ(IEncryption::Base64Decode(e49.data(), static_cast<int>(e49.size()), true), d49);
}

TEST(Base64, LongOneLineTextDecodesWhole) {
  std::string data;
  // 7 shares no factor with 256, so the bytes run through all 256 values, zero among them. The
  // 2000 bytes encode to 2668 characters, which takes several pieces to decode.
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>(i * 7));
  std::string enc = IEncryption::Base64Encode(data.data(), static_cast<int>(data.size()), false);
  std::string dec = IEncryption::Base64Decode(enc.data(), static_cast<int>(enc.size()), false);
  EXPECT_EQ(dec, data);  // zero bytes included, pieces of 512 joined
}

TEST(Base64, InvalidInputGivesNoGarbage) {
  std::string bad = "!!!!";
  // Failure shows only as an empty result, the same as decoding an empty text, so a caller that
  // must tell them apart has to look at its input.
  EXPECT_TRUE(IEncryption::Base64Decode(bad.data(), 4, false).empty());
  // A null pointer gives an empty result even though the length claims 4 characters.
  EXPECT_TRUE(IEncryption::Base64Decode(nullptr, 4, false).empty());
}

TEST(Aes256Cbc, Sp800_38aVector) {
  // NIST SP 800-38A F.2.5, CBC-AES256; our output carries one extra PKCS#7 block.
  std::string key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::string iv = Unhex("000102030405060708090a0b0c0d0e0f");
  std::string plain = Unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  std::vector<uint8_t> out;
  ASSERT_EQ(IEncryption::Aes256Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), 64,
                                       reinterpret_cast<const uint8_t*>(key.data()),
                                       reinterpret_cast<const uint8_t*>(iv.data()), out),
            0);
  // 64 bytes are already whole blocks, and PKCS#7 then adds a full block of 16.
  ASSERT_EQ(out.size(), 80u);
  // 128 hex digits are the first 64 bytes, the part the published vector covers; the padding block
  // after them is left out.
  EXPECT_EQ(Hex(out).substr(0, 128),
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  std::vector<uint8_t> back;
  ASSERT_EQ(IEncryption::Aes256Decrypt(out.data(), static_cast<int>(out.size()),
                                       reinterpret_cast<const uint8_t*>(key.data()),
                                       reinterpret_cast<const uint8_t*>(iv.data()), back),
            0);
  // Decryption takes the padding off again, so 80 bytes in give 64 back.
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
}

TEST(Aes256Cbc, CipherLengths) {
  // Sets only the first byte of each array; the language fills the rest with zeros.
  uint8_t key[32] = {1}, iv[16] = {2};
  struct Case {
    int in, out;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
  for (const auto& c : cases) {
    std::vector<uint8_t> plain(c.in, 0x5a), out;
    ASSERT_EQ(IEncryption::Aes256Encrypt(plain.data(), c.in, key, iv, out), 0);
    EXPECT_EQ(static_cast<int>(out.size()), c.out) << c.in;
  }
}

TEST(Aes256Cbc, WrongKeyFailsOrGarbles) {
  uint8_t key[32] = {1}, other[32] = {9}, iv[16] = {2};
  std::vector<uint8_t> plain = Bytes("secret record of 31 bytes long!"), enc, dec;
  ASSERT_EQ(IEncryption::Aes256Encrypt(plain.data(), static_cast<int>(plain.size()), key, iv, enc), 0);
  // CBC carries no check of the key. A wrong one usually leaves invalid padding and gives -1, but
  // the last bytes can form valid padding by chance, and then only the content differs. Both
  // outcomes have to pass.
  int rc = IEncryption::Aes256Decrypt(enc.data(), static_cast<int>(enc.size()), other, iv, dec);
  if (rc == 0) EXPECT_NE(dec, plain);  // padding may happen to check out
  else EXPECT_EQ(rc, -1);
  // A damaged length (not a whole block) always fails.
  EXPECT_EQ(IEncryption::Aes256Decrypt(enc.data(), static_cast<int>(enc.size()) - 1, key, iv, dec), -1);
}

TEST(Aes256Cbc, RoundTripThroughBase64) {
  uint8_t key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 3);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(200 - i);
  // The length of 17 keeps the zero byte inside the text and goes one past a block, so the cipher
  // text is 32 bytes and its Base64 form 44 characters.
  std::string plain("session\0cache row", 17);
  std::vector<uint8_t> enc, dec;
  ASSERT_EQ(IEncryption::Aes256Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), 17, key, iv, enc), 0);
  std::string b64 = IEncryption::Base64Encode(reinterpret_cast<const char*>(enc.data()), static_cast<int>(enc.size()), false);
  // raw holds binary data that may contain zero bytes, so its size() is passed on rather than a
  // length found by a terminator.
  std::string raw = IEncryption::Base64Decode(b64.data(), static_cast<int>(b64.size()), false);
  ASSERT_EQ(IEncryption::Aes256Decrypt(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int>(raw.size()), key,
                                       iv, dec),
            0);
  EXPECT_EQ(std::string(dec.begin(), dec.end()), plain);
}
