#include "argument.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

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
    // The same tie at 2^24 written other ways, and broken a thousand digits down.
    {"1.6777217e7", 16777216.0f},
    {"167772170e-1", 16777216.0f},
    {"16777217." + std::string(1000, '0') + "1", 16777218.0f},
    {"16777217" + std::string(1000, '0') + "e-1000", 16777216.0f},
    // Denormals, and the tie between zero and the smallest one, 2^-150, written out exactly.
    {"1e-45", 0x1p-149f},
    {"2.1e-45", 0x1p-149f},
    {"2.2e-45", 0x1p-148f},
    {"7e-46", 0.0f},
    {"7.1e-46", 0x1p-149f},
    {"7."
     "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181"
     "060791015625e-46",
     0.0f},
    {"7."
     "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181"
     "060791015626e-46",
     0x1p-149f},
    {"-1e-45", -0x1p-149f},
    // The tie between the largest denormal and the smallest normal float goes to the normal one.
    {"1."
     "17549428075736429172788299103576651332285899275899042768296311842500306496517303855853242566"
     "80905818939208984375e-38",
     0x1p-126f},
    {"1."
     "17549428075736429172788299103576651332285899275899042768296311842500306496517303855853242566"
     "80905818939208984374e-38",
     0x1.fffffcp-127f},
    // The tie between the largest float and 2^128 goes to 2^128, which is out of range.
    {"340282356779733661637539395458142568448", inf},
    {"340282356779733661637539395458142568447.99999999999999999999",
     std::numeric_limits<float>::max()},
    {"340282346638528859811704183484516925440", std::numeric_limits<float>::max()},
    {"0.340282356779733661637539395458142568448e39", inf},
};

// Each way of reading: the command's own, and each conversion it can be built with, whichever the
// standard library here would pick.
struct Reader {
  const char* name;
  float (*read)(std::string_view);
};

const Reader readers[] = {
    {"command", read_bound},
    {"strtof",
     [](std::string_view text) { return conversion::read_bound(text, conversion::by_strtof); }},
#if defined(__cpp_lib_to_chars)
    {"from_chars",
     [](std::string_view text) { return conversion::read_bound(text, conversion::by_from_chars); }},
#endif
};

// Failure messages name the conversion, not the bytes of its pointers.
void PrintTo(const Reader& reader, std::ostream* out) {
  *out << reader.name;
}

class ReadBound : public testing::TestWithParam<Reader> {};

TEST_P(ReadBound, FollowsEveryRuleAndRoundsOnce) {
  for (const Reading& r : readings) {
    const float got = GetParam().read(r.text);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(r.bound))
        << '"' << r.text.substr(0, 60) << "\" read as " << got << ", not " << r.bound;
  }
}

TEST_P(ReadBound, SignedNanIsNotANumber) {
  EXPECT_TRUE(std::isnan(GetParam().read("+NAN")));
  EXPECT_TRUE(std::isnan(GetParam().read("-NANxyz")));
}

TEST_P(ReadBound, StopsAtTheEndOfTheView) {
  const std::string text = "123456e1";
  EXPECT_EQ(GetParam().read(std::string_view(text).substr(0, 3)), 123.0f);
  EXPECT_EQ(GetParam().read(std::string_view(text).substr(0, 6)), 123456.0f);
}

INSTANTIATE_TEST_SUITE_P(EachConversion, ReadBound, testing::ValuesIn(readers),
                         [](const testing::TestParamInfo<Reader>& info) {
                           return info.param.name;
                         });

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
