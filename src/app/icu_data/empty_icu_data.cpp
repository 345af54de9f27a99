// An empty data package for ICU, carried in place of ICU's 30 MB data library. The installer's
// window never asks ICU for data: its texts, their layout and their case come from Qt's own
// tables, and a lookup that ICU cannot answer fails with an error Qt falls back from (collation,
// locale-specific case mapping). With no entries in its table of contents, ICU finds nothing in
// the package and reports U_MISSING_RESOURCE_ERROR to such a caller.
//
// The layout is the one ICU's loader checks (udata.cpp): a 32-byte header starting with the
// magic bytes 0xda 0x27 and a UDataInfo that names the "ToCP" format (a table of contents of
// name and data pointers, as ICU's own stub data has), followed by that table, empty.
// VARNELLO_ICU_DATA_ENTRY is the symbol ICU's common library links against, icudt<major
// version>_dat.
#include <cstdint>

namespace {

struct DataInfo {
  std::uint16_t size;
  std::uint16_t reservedWord;
  std::uint8_t isBigEndian;
  std::uint8_t charsetFamily;
  std::uint8_t sizeofUChar;
  std::uint8_t reservedByte;
  std::uint8_t dataFormat[4];
  std::uint8_t formatVersion[4];
  std::uint8_t dataVersion[4];
};

struct EmptyCommonData {
  std::uint16_t headerSize;
  std::uint8_t magic1;
  std::uint8_t magic2;
  DataInfo info;
  char padding[8];
  std::uint32_t count;
  std::uint32_t reserved;
  // Room for one name and data pointer pair, though the count says there are none.
  const void* entries[2];
};

static_assert(sizeof(DataInfo) == 20);

}  // namespace

extern "C" __attribute__((visibility("default"))) const EmptyCommonData VARNELLO_ICU_DATA_ENTRY = {
    .headerSize = 32,
    .magic1 = 0xda,
    .magic2 = 0x27,
    .info = {.size = sizeof(DataInfo),
             .reservedWord = 0,
             .isBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
             .charsetFamily = 0,  // ASCII
             .sizeofUChar = 2,
             .reservedByte = 0,
             .dataFormat = {'T', 'o', 'C', 'P'},
             .formatVersion = {1, 0, 0, 0},
             .dataVersion = {0, 0, 0, 0}},
    .padding = {},
    .count = 0,
    .reserved = 0,
    .entries = {nullptr, nullptr}};
