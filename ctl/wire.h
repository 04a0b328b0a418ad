// What zarnu-ctl says to a companion and how it shows the answer.
//
// The records and their codecs are the service's own (internal/wire/
// records.h); here, how zarnu-ctl takes an answer and shows it, and beside
// them the Wake-on-LAN magic packet, which is no JSON.
//
// Pure functions; safe from any thread.
#ifndef ZARNU_CTL_WIRE_H_
#define ZARNU_CTL_WIRE_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/wire/records.h"

namespace ctl {

// Six bytes 0xFF, then the MAC's six bytes sixteen times: 102 bytes. `mac`
// must pass IsValidMac (args.h).
std::string EncodeMagicPacket(std::string_view mac);

// An identity is a JSON object holding the four text fields; anything else
// fails with "not a companion: ...", e.g. "not a companion: no text field
// \"DeviceName\"". Other members are allowed and ignored, as the service's
// own decoder would.
base::Result<wire::InterfaceMetaData> DecodeIdentity(std::string_view answer);

// Human output of a value from another machine: as it stands, except what
// could act on a terminal or hide what it shows. A backslash becomes \\;
// C0 controls, DEL and each byte that is not UTF-8 become \xNN; every other
// character that is not printable (C1 controls, bidirectional and other
// format controls, line and paragraph separators, spaces other than the
// ASCII one, private-use and unassigned code points) becomes \uNNNN or
// \UNNNNNNNN, and so does U+FFFD, which the JSON reading puts for bytes
// that were not UTF-8. Printable means Unicode categories L, M, N, P and S
// (text::IsPrintable). An empty value reads "(none)".
std::string Printable(std::string_view value);

// Four labelled lines, values as Printable shows them.
std::string FormatIdentity(const wire::InterfaceMetaData& identity);

// A scan's table: the header, and one row per companion, found at `address`
// (dotted decimal). Values as Printable shows them.
std::string FormatScanHeader();
std::string FormatScanRow(std::string_view address, const wire::InterfaceMetaData& identity);

// One compact JSON object and a newline: {"Address":...} with the address
// that answered, then the four fields of the identity. Valid JSON and valid
// UTF-8 whatever the identity holds (json::Encode's escapes).
std::string FormatJsonLine(std::string_view address, const wire::InterfaceMetaData& identity);

}  // namespace ctl

#endif  // ZARNU_CTL_WIRE_H_
