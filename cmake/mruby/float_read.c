/* korvane's mrb_float_read: the interpreter reads Float literals, Float() and
 * its own String#to_f with this function. The recipe
 * (scripts/deps/recipes/mruby.sh) puts it in place of the source package's
 * src/readflt.c, whose reader sums digits in doubles and can land one unit in
 * the last place away from the nearest double (0.75 read as
 * 0.75000000000000011): a literal then differs from the same text read by
 * the C library or written back by Float#to_s.
 *
 * The text Ruby calls a decimal number is taken here: blanks, a sign, digits,
 * a fraction of at least one digit, an exponent of at least one digit. What
 * follows is left for the caller (*end points at it); no number at all leaves
 * *end at str and answers 0.0. The digits then go to the C library's strtod,
 * which rounds to the nearest double; it alone would also take hexadecimal
 * numbers, "inf" and "nan", which Ruby's decimal numbers are not. The engine
 * never changes the C locale, so strtod's decimal point is '.'. */
#include <mruby.h>

#ifndef MRB_NO_FLOAT

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

static int
float_read_digit(char c)
{
  return c >= '0' && c <= '9';
}

static const char*
float_read_digits(const char *p)
{
  while (float_read_digit(*p)) p++;
  return p;
}

MRB_API double
mrb_float_read(const char *str, char **end)
{
  const char *p = str, *start, *stop;
  char small[128];
  char *text = small;
  size_t length;
  double d;
  int mantissa_digits = 0;

  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  start = p;
  if (*p == '+' || *p == '-') p++;
  if (float_read_digit(*p)) {
    p = float_read_digits(p);
    mantissa_digits = 1;
  }
  if (*p == '.' && float_read_digit(p[1])) {
    p = float_read_digits(p + 1);
    mantissa_digits = 1;
  }
  if (!mantissa_digits) {
    if (end) *end = (char*)str;
    return 0.0;
  }
  if (*p == 'e' || *p == 'E') {
    const char *e = p + 1;
    if (*e == '+' || *e == '-') e++;
    if (float_read_digit(*e)) p = float_read_digits(e);
  }
  stop = p;

  length = (size_t)(stop - start);
  if (length >= sizeof small) {
    text = (char*)malloc(length + 1);
    if (!text) {  /* no memory for the copy: no number read */
      if (end) *end = (char*)str;
      return 0.0;
    }
  }
  memcpy(text, start, length);
  text[length] = '\0';
  errno = 0;
  d = strtod(text, NULL);
  /* strtod reports ERANGE for results that become subnormal too; only an
     infinity or a zero from non-zero digits is out of range for the reader's
     callers (the parser warns about those). */
  if (errno == ERANGE && d != 0.0 && !isinf(d)) errno = 0;
  if (text != small) free(text);
  if (end) *end = (char*)stop;
  return d;
}

#endif
