// Filling the "%s" conversions of a message text with arguments, for the
// string tables of both programs.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

// One argument of FillResString: a text, or a whole number (which also
// fills a "%d" conversion).  Made implicitly, so that a call lists its
// arguments as they are: {host, port}.
class ResArg {
 public:
  ResArg(std::string text) : text_(std::move(text)) {}
  ResArg(const char* text) : text_(text ? text : "") {}
  template <typename Number,
            typename = std::enable_if_t<std::is_integral<Number>::value &&
                                        !std::is_same<Number, bool>::value &&
                                        !std::is_same<Number, char>::value>>
  ResArg(Number number) : text_(std::to_string(number)), number_(true) {}
  const std::string& text() const { return text_; }
  bool is_number() const { return number_; }

 private:
  std::string text_;
  bool number_ = false;
};

// Fills the text's "%s" conversions (also "%.Ns", which cuts the argument
// to N bytes) with the arguments in order; "%%" gives "%".  A conversion
// without an argument left gives ""; "%d" takes the next argument only
// when that is a number, and stays as it stands otherwise; anything else
// after "%" is kept as it stands.  Never a printf format: a "%n" in a text
// stays text, and an argument is never read as a format.
std::string FillResString(const std::string& text, std::initializer_list<ResArg> args);
