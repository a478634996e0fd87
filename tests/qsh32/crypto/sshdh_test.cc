// Diffie-Hellman: both sides agree in groups 1, 14 and 16 and in exchanged
// groups; the peer's value is checked; the server's group choice.
#include "qsh32/crypto/sshdh.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;

// Plays both sides of a key exchange in one process and checks that they reach the same secret, or
// that bad input gets the right status. A side allocates its group, calls Generate for its public
// value, then passes the other side's value to Compute; that order is required. Dh owns the
// context and frees it at the end of the scope. Returned buffers go through Take into vectors, or
// to ssh_xfree where the bytes are not needed.
struct Dh {
  SshDH dh = nullptr;
  ~Dh() { ssh_dh_free(dh); }
};

std::vector<unsigned char> Generate(SshDH dh) {
  unsigned char* pub = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_dh_generate(dh, &pub, &len));
  return Take(pub, len);
}

// Refusal tests pass the status they expect. k and len start as null and zero, so Take has defined
// values when the call yields no secret.
std::vector<unsigned char> Compute(SshDH dh, const std::vector<unsigned char>& peer,
                                   SshCryptoStatus expected = SSH_CRYPTO_OK) {
  unsigned char* k = nullptr;
  size_t len = 0;
  EXPECT_EQ(expected, ssh_dh_compute(dh, peer.data(), peer.size(), &k, &len));
  return Take(k, len);
}

TEST(DiffieHellman, WellKnownGroupsAgree) {
  for (int group : {1, 14, 16}) {
    Dh client, server;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate_group(group, &client.dh));
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate_group(group, &server.dh));
    EXPECT_EQ(group == 1 ? 1024u : group == 14 ? 2048u : 4096u, ssh_dh_group_bits(client.dh));
    std::vector<unsigned char> e = Generate(client.dh), f = Generate(server.dh);
    std::vector<unsigned char> k1 = Compute(client.dh, f), k2 = Compute(server.dh, e);
    ASSERT_FALSE(k1.empty());
    EXPECT_EQ(k1, k2);
    EXPECT_NE(0, k1[0]);  // no leading zero: the caller encodes it as mpint
  }
  Dh none;
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_dh_allocate_group(2, &none.dh));
}

TEST(DiffieHellman, GroupExchangeUsesTheServersGroup) {
  Dh server;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_gex_choose_group(1024, 2048, 8192, &server.dh));
  EXPECT_EQ(2048u, ssh_dh_group_bits(server.dh));
  unsigned char *p = nullptr, *g = nullptr;
  size_t p_len = 0, g_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_get_group(server.dh, &p, &p_len, &g, &g_len));
  std::vector<unsigned char> pv = Take(p, p_len), gv = Take(g, g_len);
  // 2048 bits are 256 bytes, so the prime comes without a leading zero byte.
  EXPECT_EQ(256u, pv.size());
  EXPECT_EQ(std::vector<unsigned char>{2}, gv);
  Dh client;
  // The client knows the group only from these bytes, as it would after receiving them from the
  // server.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate(pv.data(), pv.size(), gv.data(), gv.size(), &client.dh));
  std::vector<unsigned char> e = Generate(client.dh), f = Generate(server.dh);
  EXPECT_EQ(Compute(client.dh, f), Compute(server.dh, e));
}

TEST(DiffieHellman, ServerChoosesTheNearestGroupInRange) {
  struct {
    // The size expected, or 0 if no group fits. A wish of 3000 gives 3072 and 1800 gives 2048;
    // 8000 is held to the maximum of 4096; a range of exactly 4000 holds no group.
    unsigned int min, n, max, bits;
  } cases[] = {{1024, 1024, 8192, 1024}, {1024, 3000, 8192, 3072}, {2048, 8000, 4096, 4096},
               {1024, 1800, 8192, 2048}, {4000, 4000, 4000, 0}};
  for (const auto& c : cases) {
    Dh dh;
    SshCryptoStatus st = ssh_dh_gex_choose_group(c.min, c.n, c.max, &dh.dh);
    if (c.bits == 0) {
      EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, st);
    } else {
      ASSERT_EQ(SSH_CRYPTO_OK, st);
      EXPECT_EQ(c.bits, ssh_dh_group_bits(dh.dh)) << c.min << " " << c.n << " " << c.max;
    }
  }
}

TEST(DiffieHellman, PeerValuesOutsideTheGroupAreRefused) {
  Dh dh;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate_group(14, &dh.dh));
  // Without a key of its own, Compute would fail for that reason and not because of the peer's
  // value.
  Generate(dh.dh);
  unsigned char *p = nullptr, *g = nullptr;
  size_t p_len = 0, g_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_get_group(dh.dh, &p, &p_len, &g, &g_len));
  std::vector<unsigned char> prime = Take(p, p_len);
  ssh_xfree(g);
  ASSERT_EQ(256u, prime.size());
  std::vector<unsigned char> p_minus_1 = prime;
  // An odd last byte can be lowered without a borrow. Powers of p-1 are only 1 or p-1, so the
  // secret would be guessable.
  p_minus_1[255] = static_cast<unsigned char>(prime[255] - 1);  // p is odd
  std::vector<unsigned char> too_big = prime;
  // A leading 1 makes 257 bytes, a number above p.
  too_big.insert(too_big.begin(), 1);
  for (const auto& bad : {std::vector<unsigned char>{}, std::vector<unsigned char>{1}, p_minus_1,
                          prime, too_big})
    Compute(dh.dh, bad, SSH_CRYPTO_CORRUPT_DATA);
  // Compute before generate is a caller error.
  Dh fresh;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate_group(1, &fresh.dh));
  // 2 lies within the group, so the status can only be about the missing Generate.
  Compute(fresh.dh, {2}, SSH_CRYPTO_INVALID_ARGUMENT);
}

TEST(DiffieHellman, ExchangedGroupsOutsideTheLimitsAreRefused) {
  // 64 bytes are 512 bits, too short for a group. The generator 1 is bad because all its powers
  // are 1.
  std::vector<unsigned char> small(64, 0xff), g{2}, g_bad{1};
  Dh dh;
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_dh_allocate(small.data(), small.size(), g.data(), 1, &dh.dh));
  Dh server;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_allocate_group(14, &server.dh));
  unsigned char *p = nullptr, *gg = nullptr;
  size_t p_len = 0, g_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_dh_get_group(server.dh, &p, &p_len, &gg, &g_len));
  std::vector<unsigned char> prime = Take(p, p_len);
  ssh_xfree(gg);
  // The prime is that of group 14, so only the generator can be the cause; a bad value gives
  // CORRUPT_DATA, a bad size UNSUPPORTED.
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh_dh_allocate(prime.data(), prime.size(), g_bad.data(), 1, &dh.dh));
}

}  // namespace
