// What a user may type for a machine: an IPv4 address in dotted decimal, or
// a host name.
//
// Dotted decimal is exactly four decimal numbers from 0 to 255, separated by
// dots, with no leading zeros: "10.77.0.20". The C library also reads octal
// ("012.77.0.20" is 10.77.0.20), fewer parts ("10.77.20"), hexadecimal
// ("0x0a4d0014") and one whole number ("172818452"), and its resolver takes
// such a "name" for that address. A power command would then go to another
// machine than the one the user read, so every text the C library would read
// as a number, and every name whose last label is all digits, is refused.
//
// A host name is labels of ASCII letters, digits, '-' and '_', each of 1 to
// 63 bytes and not starting with '-', joined by dots (253 bytes at most, a
// final dot allowed).
//
// Pure functions; safe from any thread.
#ifndef ZARNU_CTL_ADDRESS_H_
#define ZARNU_CTL_ADDRESS_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "internal/base/error.h"

namespace ctl {

// The address in host byte order, when text is dotted decimal.
std::optional<uint32_t> ParseDottedDecimal(std::string_view text);

// Ok for dotted decimal or a host name; otherwise the usage error, which
// reads "invalid address \"012.77.0.20\": want ...", or for an IPv6
// address (also in brackets or with a zone) "invalid address \"::1\": IPv4
// only: want ...".
base::Error CheckMachineAddress(std::string_view text);

}  // namespace ctl

#endif  // ZARNU_CTL_ADDRESS_H_
