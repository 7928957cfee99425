#include "argument.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace primes {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Reading {
  std::string text;
  float bound;
};

// Every rule of the argument, with the rounding edges: the results are compared bit for bit.
const Reading readings[] = {
    {"", 0.0f},
    {"10", 10.0f},
    {"00010", 10.0f},
    {"  17xyz", 17.0f},
    {" \t\n\v\f\r5", 5.0f},
    {"\x1c"
     "5",
     0.0f},  // not one of the six white-space characters
    {"1e2", 100.0f},
    {"1E2", 100.0f},
    {"1e+2", 100.0f},
    {"25e-1", 2.5f},
    {"1e", 1.0f},
    {"1e+", 1.0f},
    {"1e-x", 1.0f},
    {"1.5e2.5", 150.0f},
    {".5", 0.5f},
    {"5.", 5.0f},
    {"5.5", 5.5f},
    {".", 0.0f},
    {".e5", 0.0f},
    {"-.5", -0.5f},
    {"+5", 5.0f},
    {"-5", -5.0f},
    {"+ 5", 0.0f},
    {"--5", 0.0f},
    {"abc", 0.0f},
    {"0x10", 0.0f},
    {"INF", 0.0f},
    {"inf", 0.0f},
    {"+inf", 0.0f},
    {"+INF", inf},
    {"+INFINITY", inf},
    {"-INF", -inf},
    {"+Inf", 0.0f},
    {"NAN", 0.0f},
    {"+nan", 0.0f},
    // 2^24 + 1 is a tie between 2^24 and 2^24 + 2: ties go to the even mantissa.
    {"16777217", 16777216.0f},
    {"16777219", 16777220.0f},
    {"16777215.5", 16777216.0f},
    {"16777215.49999999999999999999999", 16777215.0f},
    // One digit far down breaks the tie: a detour through double would lose it.
    {"16777217.000000000000000000000000001", 16777218.0f},
    {"16777216.999999999999999999999999999", 16777216.0f},
    // Around 2 and the float just above it, 2 + 2^-22; the tie between them is 2 + 2^-23.
    {"2.00000011920928955078125", 2.0f},
    {"2.00000011920928955078126", 0x1.000002p+1f},
    {"2.00000011920928955078124", 2.0f},
    {"2.0000002384185791015625", 0x1.000002p+1f},
    {"3.4028235e38", std::numeric_limits<float>::max()},
    {"3.40282357e38", inf},
    {"1e39", inf},
    {"-1e39", -inf},
    {"1" + std::string(400, '0'), inf},
    {"0." + std::string(400, '0') + "1e400", 0.1f},
    {std::string(400, '0') + "1", 1.0f},
    {"0." + std::string(400, '0') + "1", 0.0f},
    {"1e99999999999999999999", inf},
    {"1e-99999999999999999999", 0.0f},
    {"0e99999999999999999999", 0.0f},
    {"1e-50", 0.0f},
    {"1e-40", 0x1.16c2p-133f},  // a denormal
    {"1.8446744073709551616e19", 0x1p64f},
};

TEST(ReadBound, FollowsEveryRuleAndRoundsOnce) {
  for (const Reading& r : readings) {
    const float got = read_bound(r.text);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(r.bound))
        << '"' << r.text.substr(0, 60) << "\" read as " << got << ", not " << r.bound;
  }
}

TEST(ReadBound, SignedNanIsNotANumber) {
  EXPECT_TRUE(std::isnan(read_bound("+NAN")));
  EXPECT_TRUE(std::isnan(read_bound("-NANxyz")));
}

TEST(ReadBound, StopsAtTheEndOfTheView) {
  const std::string text = "123456";
  EXPECT_EQ(read_bound(std::string_view(text).substr(0, 3)), 123.0f);
}

TEST(LastCandidate, IsTheCeilingOfTheBound) {
  struct Case {
    float bound;
    std::optional<std::uint64_t> last;
  };
  const Case cases[] = {
      {0.0f, 0},
      {-5.0f, 0},
      {-inf, 0},
      {nan, 0},
      {0x1.16c2p-133f, 0},
      {1.0f, 0},
      {1.5f, 2},
      {2.0f, 2},
      {10.5f, 11},
      {16777216.0f, 16777216},
      {0x1.fffffep63f, 18446742974197923840ull},
      {0x1p64f, std::numeric_limits<std::uint64_t>::max()},
      {0x1.000002p64f, std::nullopt},
      {std::numeric_limits<float>::max(), std::nullopt},
      {inf, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(last_candidate(c.bound), c.last) << c.bound;
}

}  // namespace
}  // namespace primes
