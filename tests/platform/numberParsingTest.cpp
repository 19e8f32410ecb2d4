/*
 * Runs the two integer parsers over tables of input texts, where each row names its expected
 * outcome: a value, a format error or an overflow error. One shared check calls the parser on a
 * row and compares the result, or the exact error text. The tables show where the parsers part:
 * one stops at the first non-digit and takes no sign, the other takes a sign and surrounding white
 * space but refuses other trailing text.
 */
#include "Streamer/platform/numberParsing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {
namespace {

enum class eOutcome { Value, Format, Overflow };

struct tParseCase {
  std::string sText;
  eOutcome eExpected;
  // Compared for Value rows alone; the two error helpers leave it at 0.
  int32_t nValue = 0;
};

tParseCase value(std::string sText, int32_t nValue) { return {std::move(sText), eOutcome::Value, nValue}; }
tParseCase format(std::string sText) { return {std::move(sText), eOutcome::Format}; }
tParseCase overflow(std::string sText) { return {std::move(sText), eOutcome::Overflow}; }

// An exception that the row's catch clause does not match leaves this function and fails the test.
void expectOutcome(const std::function<int32_t(std::string_view)>& parse, const tParseCase& c) {
  SCOPED_TRACE(testing::PrintToString(c.sText));
  switch (c.eExpected) {
    case eOutcome::Value:
      EXPECT_EQ(parse(c.sText), c.nValue);
      break;
    case eOutcome::Format:
      try {
        parse(c.sText);
        ADD_FAILURE() << "no format error";
      } catch (const cFormatError& error) {
        EXPECT_STREQ(error.what(), "Input string was not in a correct format.");
      }
      break;
    case eOutcome::Overflow:
      try {
        parse(c.sText);
        ADD_FAILURE() << "no overflow error";
      } catch (const cOverflowError& error) {
        EXPECT_STREQ(error.what(), "Value was either too large or too small for an Int32.");
      }
      break;
  }
}

// Overflow is judged by the value, not the length: a long run of zeros before 42 still gives 42.
TEST(numberParsingTest, LeadingDigits) {
  const tParseCase aCases[] = {
      value("188", 188),
      value("188 bytes", 188),
      value("188bytes", 188),
      value("0", 0),
      value("007", 7),
      value("12-3", 12),
      value("4.5", 4),
      value("2147483647", 2147483647),
      value("00000000000000000000042", 42),
      overflow("2147483648"),
      overflow("99999999999999999999"),
      overflow("99999999999999999999 units"),
      format("-1"),
      format("+5"),
      format(" 5"),
      format(""),
      format("abc"),
      format("\xD9\xA1"),  // a digit of another script is not 0 to 9
  };
  for (const tParseCase& c : aCases) expectOutcome(parseLeadingDigits, c);
}

// A format error wins over an overflow: twenty nines followed by "a" is malformed, so the parser
// must look at the whole text before it reports the size.
TEST(numberParsingTest, Int32WithWhiteSpaceAndSign) {
  const tParseCase aCases[] = {
      value("42", 42),
      value(" 42 ", 42),
      value("\t\r\n 42\n", 42),
      value("+7", 7),
      value("-7", -7),
      value(" -0", 0),
      value("0042", 42),
      value("2147483647", 2147483647),
      value("-2147483648", INT32_MIN),
      overflow("2147483648"),
      overflow("-2147483649"),
      overflow("+99999999999999999999999999"),
      format(""),
      format(" "),
      format("+"),
      format("-"),
      format("1 2"),
      format("+-1"),
      format("--1"),
      format("- 1"),
      format("0x10"),
      format("4.5"),
      format("1e3"),
      format("12a"),
      format("99999999999999999999a"),
  };
  for (const tParseCase& c : aCases) expectOutcome(parseInt32, c);
}

}  // namespace
}  // namespace Brenlow::Streamer
