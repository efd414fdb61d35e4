// A settings read names the values it wants with placeholders; the schedule table (camera code 56)
// and the DST range (code 9) are asked for that way too, while a write must carry them whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local/tlv.h"
#include "wsqc/byte_builders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using byte_builders::Cat;
using byte_builders::P2p;
using byte_builders::Wsq;


const Bytes kTextZero = {'0', 0};     // the viewer's text placeholder "0"
const Bytes kNumberZero = {0, 0, 0, 0};  // its number placeholder

struct Row {
  const char *name;
  int request_type;
  bool read;
  Bytes viewer;
  Bytes camera;
};

class TlvReadPlaceholders : public ::testing::TestWithParam<Row> {};

TEST_P(TlvReadPlaceholders, GoToTheCameraAsAsked) {
  const Row &row = GetParam();
  std::optional<Bytes> out = ParseWsqTlvIntoP2pTlv(row.viewer.data(), row.viewer.size(), row.request_type, row.read);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, row.camera);
}

const Bytes kTable = [] {
  Bytes b(196, 0);
  b[3] = 1;
  b[4 + 6] = 4;
  return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, TlvReadPlaceholders,
    ::testing::Values(
        // The scheduling page's read: the e-mail trigger, SD recording and the table.
        Row{"schedule_read", 120, true, Cat({Wsq(108, kNumberZero), Wsq(149, kNumberZero), Wsq(154, kTextZero)}),
            Cat({P2p(1, kNumberZero), P2p(51, kNumberZero), P2p(56, kTextZero)})},
        // The date/time page's read asks for the DST range.
        Row{"dst_range_read", 128, true, Cat({Wsq(113, kNumberZero), Wsq(114, kTextZero)}),
            Cat({P2p(8, kNumberZero), P2p(9, kTextZero)})},
        Row{"whole_table_in_a_read", 120, true, Wsq(154, kTable), P2p(56, kTable)},
        // A write still needs the whole value: a placeholder-sized one is left out.
        Row{"short_table_in_a_write", 122, false, Cat({Wsq(154, kTextZero), Wsq(149, kNumberZero)}),
            P2p(51, kNumberZero)},
        Row{"whole_table_in_a_write", 122, false, Wsq(154, kTable), P2p(56, kTable)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
