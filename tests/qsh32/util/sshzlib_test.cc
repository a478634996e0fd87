// Packet compression: packets compressed on one side come back whole on
// the other, each as it arrives; the dictionary runs across packets; the
// caller's limit stops a small packet from expanding without bound; and a
// failure leaves the output as it was.
#include "qsh32/util/sshzlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/util/sshrand.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct ZlibFree {
  void operator()(SshZlibRec* z) const { ssh_zlib_free(z); }
};
using ZlibPtr = std::unique_ptr<SshZlibRec, ZlibFree>;

struct BufferFree {
  void operator()(SshBufferStruct* b) const { ssh_buffer_free(b); }
};
using BufferPtr = std::unique_ptr<SshBufferStruct, BufferFree>;

// What SSH-1 allows one decompressed packet to grow to.
constexpr size_t kSsh1Limit = 262144 + 1024;

Bytes Text(size_t n, unsigned seed) {
  Bytes out(n);
  static const char kWords[] = "the quick brown fox jumps over the lazy dog ";
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(kWords[(i + seed) % 44]);
  return out;
}

Bytes Contents(SshBuffer b) {
  return Bytes(ssh_buffer_ptr(b), ssh_buffer_ptr(b) + ssh_buffer_len(b));
}

// One packet through a compressor, as its own chunk of bytes.
Bytes Compress(SshZlib z, const Bytes& in) {
  BufferPtr out(ssh_xbuffer_allocate());
  EXPECT_EQ(SSH_ZLIB_OK, ssh_zlib_transform(z, in.data(), in.size(), SIZE_MAX, out.get()));
  return Contents(out.get());
}

TEST(SshZlib, PacketsComeBackOneByOneWithTheDictionaryCarriedOver) {
  ZlibPtr out(ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6));
  ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  ASSERT_TRUE(out && in);
  Bytes random(3000);
  ssh_random_get_bytes(random.data(), random.size());
  const Bytes packets[] = {random, random, Text(1000, 0), Bytes(1, 'x'), Text(300000, 3)};
  std::vector<size_t> sizes;
  for (const Bytes& p : packets) {
    Bytes wire = Compress(out.get(), p);
    sizes.push_back(wire.size());
    // Every packet ends in a sync flush marker: the peer can inflate it
    // without waiting for the next one.
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ((Bytes{0x00, 0x00, 0xff, 0xff}), Bytes(wire.end() - 4, wire.end()));
    BufferPtr back(ssh_xbuffer_allocate());
    ASSERT_EQ(SSH_ZLIB_OK,
              ssh_zlib_transform(in.get(), wire.data(), wire.size(), SIZE_MAX, back.get()));
    EXPECT_EQ(p, Contents(back.get()));
  }
  // Random bytes do not compress, but the repeated packet refers back to
  // the first one.
  EXPECT_GT(sizes[0], 3000u);
  EXPECT_LT(sizes[1], 100u);
}

TEST(SshZlib, ResultIsAppendedToWhatTheBufferHolds) {
  ZlibPtr out(ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 9));
  ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  Bytes wire = Compress(out.get(), Text(500, 1));
  BufferPtr back(ssh_xbuffer_allocate());
  ssh_buffer_append(back.get(), reinterpret_cast<const unsigned char*>("head"), 4);
  ASSERT_EQ(SSH_ZLIB_OK,
            ssh_zlib_transform(in.get(), wire.data(), wire.size(), 500, back.get()));
  Bytes want = {'h', 'e', 'a', 'd'};
  Bytes text = Text(500, 1);
  want.insert(want.end(), text.begin(), text.end());
  EXPECT_EQ(want, Contents(back.get()));
}

TEST(SshZlib, LimitAllowsExactlyItsSize) {
  struct Case {
    size_t size;
    SshZlibStatus want;
  };
  const Case cases[] = {{kSsh1Limit, SSH_ZLIB_OK}, {kSsh1Limit + 1, SSH_ZLIB_TOO_LONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ZlibPtr out(ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6));
    ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
    Bytes wire = Compress(out.get(), Text(c.size, 7));
    BufferPtr back(ssh_xbuffer_allocate());
    ssh_buffer_append(back.get(), reinterpret_cast<const unsigned char*>("k"), 1);
    EXPECT_EQ(c.want,
              ssh_zlib_transform(in.get(), wire.data(), wire.size(), kSsh1Limit, back.get()));
    EXPECT_EQ(c.want == SSH_ZLIB_OK ? c.size + 1 : 1u, ssh_buffer_len(back.get()));
  }
}

TEST(SshZlib, SmallPacketExpandingFarStopsAtTheLimit) {
  // 64 MiB of zeros compress to about 64 KiB; the receiver stops after the
  // limit instead of filling memory.
  z_stream z = {};
  ASSERT_EQ(Z_OK, deflateInit(&z, 9));
  Bytes zeros(1 << 20, 0);
  Bytes wire(1 << 20);
  z.next_out = wire.data();
  z.avail_out = static_cast<uInt>(wire.size());
  for (int i = 0; i < 64; ++i) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    ASSERT_EQ(Z_OK, deflate(&z, i == 63 ? Z_SYNC_FLUSH : Z_NO_FLUSH));
    ASSERT_EQ(0u, z.avail_in);
  }
  wire.resize(wire.size() - z.avail_out);
  deflateEnd(&z);
  ASSERT_LT(wire.size(), 262144u);

  ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  BufferPtr back(ssh_xbuffer_allocate());
  EXPECT_EQ(SSH_ZLIB_TOO_LONG,
            ssh_zlib_transform(in.get(), wire.data(), wire.size(), kSsh1Limit, back.get()));
  EXPECT_EQ(0u, ssh_buffer_len(back.get()));
  // Nothing near the expanded size was ever allocated.
  EXPECT_LE(back->alloc, 2 * kSsh1Limit);
}

TEST(SshZlib, CorruptOrFullLeavesTheOutputAsItWas) {
  ZlibPtr out(ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6));
  Bytes wire = Compress(out.get(), Text(2000, 2));

  // Not a zlib stream at all.
  ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  BufferPtr back(ssh_xbuffer_allocate());
  ssh_buffer_append(back.get(), reinterpret_cast<const unsigned char*>("xy"), 2);
  Bytes bad = wire;
  bad[0] ^= 0xff;
  EXPECT_EQ(SSH_ZLIB_FAILED, ssh_zlib_transform(in.get(), bad.data(), bad.size(), SIZE_MAX,
                                                back.get()));
  EXPECT_EQ((Bytes{'x', 'y'}), Contents(back.get()));

  // A buffer that cannot take the result.
  ZlibPtr in2(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  BufferPtr small(ssh_xbuffer_allocate());
  ssh_buffer_set_max_size(small.get(), 1000);
  EXPECT_EQ(SSH_ZLIB_FAILED, ssh_zlib_transform(in2.get(), wire.data(), wire.size(), SIZE_MAX,
                                                small.get()));
  EXPECT_EQ(0u, ssh_buffer_len(small.get()));

  EXPECT_EQ(SSH_ZLIB_FAILED, ssh_zlib_transform(nullptr, wire.data(), 1, 10, back.get()));
  EXPECT_EQ(SSH_ZLIB_FAILED, ssh_zlib_transform(in2.get(), nullptr, 1, 10, back.get()));
}

TEST(SshZlib, EmptyPacketGivesNothing) {
  ZlibPtr in(ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 0));
  BufferPtr back(ssh_xbuffer_allocate());
  EXPECT_EQ(SSH_ZLIB_OK, ssh_zlib_transform(in.get(), nullptr, 0, 100, back.get()));
  EXPECT_EQ(0u, ssh_buffer_len(back.get()));
}

}  // namespace
