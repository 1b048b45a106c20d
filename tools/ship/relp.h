// SPDX-License-Identifier: MIT
// RELP as a client speaks it: frames "TXNR SP COMMAND SP DATALEN [SP DATA] LF"
// out, and the server's "rsp" and "serverclose" frames in.
#ifndef QUILLET_TOOLS_SHIP_RELP_H
#define QUILLET_TOOLS_SHIP_RELP_H

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::tools {

// Appends one frame to `out`.
void AppendRelpFrame(std::uint64_t txnr, std::string_view command, std::string_view data,
                     std::string* out);

// The data of the "open" command: the offers a client makes.
std::string RelpOpenOffers();

struct RelpResponse {
  std::uint64_t txnr = 0;
  std::string command;  // "rsp" or "serverclose"
  std::string data;     // "200 OK", "500 ..."
};

// Takes one whole frame from the front of `buffer` (from `*start` on).
// Returns 1 with the frame in `frame` and *start moved past it, 0 when the
// buffer does not hold a whole frame yet, -1 when it is no RELP (the reason
// in `error`): the session cannot go on then.
int TakeRelpFrame(const std::string& buffer, std::size_t* start, RelpResponse* frame,
                  std::string* error);

// "200 OK" and "200 OK\n..." alike: the status code of an rsp's data.
int RelpStatus(const std::string& data);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_RELP_H
