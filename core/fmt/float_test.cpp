/*
 * Checks FormatFloat, FormatFloat32 and FormatG by comparing their exact output with tables of
 * expected text. The first test asks for the shortest digits with precision -1, the second fixes
 * the precision, and the third passes floats, whose shortest digits differ from those of the same
 * value held as a double. The tests share no state. Because whole strings are compared, a change
 * in rounding, sign, padding zeros or exponent width makes a row fail.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "core/fmt/fmt.h"

namespace core::fmt {
namespace {

// Infinities and NaN have no digits to lay out, so their rows expect the same text whatever layout
// or precision is asked for.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows around 1e6 and 1e-4 pin where 'g' changes form: 123456 has decimal exponent 5, below
// the limit of 6, and stays plain, while 1234567 has exponent 6 and becomes 1.234567e+06. At the
// low end 1e-4 stays plain and 1e-5 does not. Negative zero must keep its sign.
TEST(FormatFloat, Shortest) {
  struct Case {
    double v;
    std::string g, e, f;
  };
  const Case cases[] = {
      {0, "0", "0e+00", "0"},
      {-0.0, "-0", "-0e+00", "-0"},
      {1, "1", "1e+00", "1"},
      {-12, "-12", "-1.2e+01", "-12"},
      {123456, "123456", "1.23456e+05", "123456"},
      {1234567, "1.234567e+06", "1.234567e+06", "1234567"},
      {1e6, "1e+06", "1e+06", "1000000"},
      {1e21, "1e+21", "1e+21", "1000000000000000000000"},
      {1.5e21, "1.5e+21", "1.5e+21", "1500000000000000000000"},
      {1e-4, "0.0001", "1e-04", "0.0001"},
      {1e-5, "1e-05", "1e-05", "0.00001"},
      {0.1, "0.1", "1e-01", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "3.0000000000000004e-01", "0.30000000000000004"},
      {1.2345678e7, "1.2345678e+07", "1.2345678e+07", "12345678"},
      {1.23456789e6, "1.23456789e+06", "1.23456789e+06", "1234567.89"},
      {123456789012345678.0, "1.2345678901234568e+17", "1.2345678901234568e+17",
       "123456789012345680"},
      {1e100, "1e+100", "1e+100", "1" + std::string(100, '0')},
      {5e-324, "5e-324", "5e-324", "0." + std::string(323, '0') + "5"},
      {DBL_MAX, "1.7976931348623157e+308", "1.7976931348623157e+308",
       "17976931348623157" + std::string(292, '0')},
      {static_cast<double>(12.34f), "12.34000015258789", "1.234000015258789e+01",
       "12.34000015258789"},
      {kNaN, "NaN", "NaN", "NaN"},
      {kInf, "+Inf", "+Inf", "+Inf"},
      {-kInf, "-Inf", "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v, 'g', -1), c.g) << c.g;
    EXPECT_EQ(FormatFloat(c.v, 'e', -1), c.e) << c.g;
    EXPECT_EQ(FormatFloat(c.v, 'f', -1), c.f) << c.g;
  }
  EXPECT_EQ(FormatFloat(1e6, 'G', -1), "1E+06");
  EXPECT_EQ(FormatFloat(1.5e-7, 'E', -1), "1.5E-07");
  EXPECT_EQ(FormatG(1e-7), "1e-07");
}

// For 'g' the precision also sets the exponent limit: 100 at precision 3 has exponent 2 and stays
// plain, 1234 has exponent 3 and does not. Precision 0 counts as 1, so 123456 gives 1e+05.
TEST(FormatFloat, Precision) {
  struct Case {
    double v;
    char fmt;
    int prec;
    std::string want;
  };
  const Case cases[] = {
      // The exact binary value decides; exact ties go to even.
      {2.675, 'f', 2, "2.67"},     // 2.67499999...
      {1.005, 'f', 2, "1.00"},     // 1.00499999...
      {0.125, 'f', 2, "0.12"},     // exact tie
      {0.375, 'f', 2, "0.38"},     // exact tie, odd before
      {2.5, 'f', 0, "2"},
      {3.5, 'f', 0, "4"},
      {0.5, 'f', 0, "0"},
      {1.0 / 3, 'f', 6, "0.333333"},
      {3.14159, 'f', 3, "3.142"},
      {-0.001, 'f', 2, "-0.00"},
      {1e21, 'f', 1, "1000000000000000000000.0"},
      {0.1, 'f', 20, "0.10000000000000000555"},
      {12345.678, 'e', 2, "1.23e+04"},
      {1, 'e', 0, "1e+00"},
      {0, 'e', 3, "0.000e+00"},
      {1e-300, 'E', 1, "1.0E-300"},
      // 'g' with a precision: significant digits, trailing zeros dropped.
      {1, 'g', 3, "1"},
      {100, 'g', 3, "100"},
      {1234, 'g', 3, "1.23e+03"},
      {123456, 'g', 0, "1e+05"},
      {0.0001234, 'g', 2, "0.00012"},
      {0.00001234, 'g', 2, "1.2e-05"},
      {2.5, 'g', 1, "2"},
      {0, 'g', 3, "0"},
      {1e6, 'g', 10, "1000000"},
      {1e6, 'g', 7, "1000000"},
      {1234567, 'g', 7, "1234567"},
      {0.1, 'g', 20, "0.10000000000000000555"},
      {kNaN, 'f', 2, "NaN"},
      {-kInf, 'e', 2, "-Inf"},
  };
  for (const auto& c : cases) {
    // The format and precision go into the failure message because rows can share a wanted text,
    // as 1e6 does at precisions 10 and 7.
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec), c.want)
        << c.want << " (" << c.fmt << ", " << c.prec << ")";
  }
}

// Widening 0.1f to double before choosing digits would print 0.10000000149011612, so these rows
// fail if the float overload loses the type.
TEST(FormatFloat32, ShortestOfTheFloat) {
  struct Case {
    float v;
    char fmt;
    int prec;
    std::string want;
  };
  const Case cases[] = {
      {12.34f, 'g', -1, "12.34"},
      {0.1f, 'g', -1, "0.1"},
      {16777216.0f, 'g', -1, "1.6777216e+07"},
      {3.4028235e38f, 'e', -1, "3.4028235e+38"},
      {1e-45f, 'g', -1, "1e-45"},
      {0.1f, 'f', -1, "0.1"},
      {0.1f, 'f', 10, "0.1000000015"},  // fixed digits show the exact value
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat32(c.v, c.fmt, c.prec), c.want) << c.want;
}

}  // namespace
}  // namespace core::fmt
