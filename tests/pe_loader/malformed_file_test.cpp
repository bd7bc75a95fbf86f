// Damaged DLL files: each field the loader trusts is broken in turn in a
// copy of a good DLL, and the loader must refuse the file with a message
// that says what is wrong, without reading or writing outside its buffers.
// Only the mapping is exercised: no code of a damaged file is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pe_image.h"
#include "stand_ins.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads probe.dll, which must load cleanly. Each test damages only its own copy of these bytes.
Bytes good_dll()
{
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(pe::read_file(std::string(PE_TEST_DLL_DIR) + "/probe.dll", &bytes, &error)) << error;
    return bytes;
}

// at(at + 3) bounds-checks the last of the four bytes and the pointer is then stepped back to the
// first. A read past the vector therefore throws instead of overrunning it.
uint32_t get32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b.at(at + 3) - 3, 4);
    return v;
}
// Same bounds check on the last byte written; values are copied in host byte order, which is
// little-endian like the file.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b.at(at + 3) - 3, &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b.at(at + 1) - 1, &v, 2); }

// Where things are in the good file, found by the test's own reading.
struct Layout {
    // File offsets of the COFF header, the optional header and the section table.
    size_t coff, optional, sections;
    uint16_t section_count;
    // PE32 data directories start 96 bytes into the optional header, at 8 bytes each (RVA, size).
    // Section headers are 40 bytes each.
    size_t directory(unsigned i) const { return optional + 96 + 8 * i; }
    size_t section(unsigned i) const { return sections + 40 * i; }

    explicit Layout(const Bytes& b)
    {
        // The word at 0x3c is the offset of the PE signature, and the COFF header starts 4 bytes
        // after it.
        coff = get32(b, 0x3c) + 4;
        section_count = static_cast<uint16_t>(b.at(coff + 2) | (b.at(coff + 3) << 8));
        optional = coff + 20;
        // The section table follows the optional header, whose size is the 16-bit field at COFF +
        // 16.
        sections = optional + (b.at(coff + 16) | (b.at(coff + 17) << 8));
    }
    // File offset of an RVA inside a section's raw data.
    size_t offset_of(const Bytes& b, uint32_t rva) const
    {
        for (unsigned i = 0; i < section_count; ++i) {
            // Section header fields: virtual address at +12, raw data size at +16, raw data file
            // offset at +20. Subtracting before comparing avoids overflow near the top of the
            // address range.
            uint32_t va = get32(b, section(i) + 12), raw = get32(b, section(i) + 16), ptr = get32(b, section(i) + 20);
            if (rva >= va && rva - va < raw)
                return ptr + (rva - va);
        }
        ADD_FAILURE() << "rva " << rva << " not in the file";
        return 0;
    }
    // SizeOfImage is at optional header + 56.
    uint32_t image_size(const Bytes& b) const { return get32(b, optional + 56); }
    // End of the last section data that is mapped: what follows (file
    // alignment padding, the symbol table) is no concern of a loader.
    size_t raw_end(const Bytes& b) const
    {
        size_t end = 0;
        for (unsigned i = 0; i < section_count; ++i) {
            uint32_t virtual_size = get32(b, section(i) + 8), raw = get32(b, section(i) + 16);
            // A zero virtual size means the raw size counts; otherwise only the smaller of the two
            // is used. For example, virtual 0x120 with raw 0x200 ends after 0x120 bytes.
            uint32_t used = virtual_size ? std::min(virtual_size, raw) : raw;
            if (used)
                end = std::max<size_t>(end, get32(b, section(i) + 20) + used);
        }
        return end;
    }
};

std::string load_error(const Bytes& bytes)
{
    std::string error;
    auto image = pe::MappedImage::load(bytes, [](const pe::ImportRef& r) { return pe::find_stand_in(r); }, &error);
    if (image)
        return "";
    // Keeps a refusal that has no message distinct from acceptance, which returns "".
    return error.empty() ? "(failed without a message)" : error;
}

TEST(MalformedFile, TheUndamagedFileLoads) { EXPECT_EQ(load_error(good_dll()), ""); }

struct Damage {
    const char* what;
    std::function<void(Bytes&, const Layout&)> apply;
    const char* message;  // part of the expected error
};

TEST(MalformedFile, EachDamageIsRefusedWithItsReason)
{
    // An RVA far beyond any image size the loader accepts, used to push fields outside the image.
    const uint32_t kFar = 0x7ffffff0;
    const Damage damages[] = {
        {"empty file", [](Bytes& b, const Layout&) { b.clear(); }, "no MZ header"},
        {"DOS magic", [](Bytes& b, const Layout&) { b[0] = 'Z'; }, "no MZ header"},
        {"PE offset past the end", [](Bytes& b, const Layout&) { put32(b, 0x3c, static_cast<uint32_t>(b.size()) - 2); },
         "no PE signature"},
        {"PE offset wraps", [](Bytes& b, const Layout&) { put32(b, 0x3c, 0xfffffffe); }, "no PE signature"},
        {"PE signature", [](Bytes& b, const Layout& l) { b[l.coff - 2] = 'X'; }, "no PE signature"},
        {"machine", [](Bytes& b, const Layout& l) { put16(b, l.coff, 0x8664); }, "is not i386"},
        {"no sections", [](Bytes& b, const Layout& l) { put16(b, l.coff + 2, 0); }, "bad section count"},
        {"section table past the headers", [](Bytes& b, const Layout& l) { put16(b, l.coff + 2, 60); },
         "section table runs past the headers"},
        {"file cut in the section table", [](Bytes& b, const Layout& l) { b.resize(l.section(1) + 8); },
         "bad header size"},
        {"optional header size", [](Bytes& b, const Layout& l) { put16(b, l.coff + 16, 40); },
         "optional header truncated"},
        {"optional header magic", [](Bytes& b, const Layout& l) { put16(b, l.optional, 0x20b); }, "not PE32"},
        {"image size zero", [](Bytes& b, const Layout& l) { put32(b, l.optional + 56, 0); }, "bad image size"},
        {"image size huge", [](Bytes& b, const Layout& l) { put32(b, l.optional + 56, 0xfffff000); },
         "bad image size"},
        {"section alignment", [](Bytes& b, const Layout& l) { put32(b, l.optional + 32, 0x1001); },
         "bad section alignment"},
        {"header size", [](Bytes& b, const Layout& l) { put32(b, l.optional + 60, 0xffffff00); }, "bad header size"},
        {"directory count", [](Bytes& b, const Layout& l) { put32(b, l.optional + 92, 1000); },
         "data directories run past"},
        {"entry point", [kFar](Bytes& b, const Layout& l) { put32(b, l.optional + 16, kFar); }, "entry point"},
        {"import directory outside",
         [kFar](Bytes& b, const Layout& l) { put32(b, l.directory(pe::format::kDirImport), kFar); },
         "data directory 1 outside"},
        {"directory size wraps",
         [](Bytes& b, const Layout& l) { put32(b, l.directory(pe::format::kDirExport) + 4, 0xfffffff0); },
         "data directory 0 outside"},
        {"section beyond the image", [kFar](Bytes& b, const Layout& l) { put32(b, l.section(0) + 12, kFar); },
         "outside the image"},
        {"section size wraps", [](Bytes& b, const Layout& l) { put32(b, l.section(0) + 8, 0xfffff000); },
         "outside the image"},
        {"section raw data past the end",
         [](Bytes& b, const Layout& l) { put32(b, l.section(0) + 20, static_cast<uint32_t>(b.size()) - 16); },
         "outside the file"},
        {"sections overlap",
         [](Bytes& b, const Layout& l) { put32(b, l.section(1) + 12, get32(b, l.section(0) + 12)); },
         "overlaps"},
        {"section over the headers", [](Bytes& b, const Layout& l) { put32(b, l.section(0) + 12, 0); }, "overlaps"},
        {"import library name",
         [kFar](Bytes& b, const Layout& l) {
             // In an import descriptor the library name RVA is at +12.
             put32(b, l.offset_of(b, get32(b, l.directory(pe::format::kDirImport))) + 12, kFar);
         },
         "bad import library name"},
        {"import lookup table",
         [kFar](Bytes& b, const Layout& l) {
             // The import lookup table RVA is at +0 of the first descriptor.
             put32(b, l.offset_of(b, get32(b, l.directory(pe::format::kDirImport))) + 0, kFar);
         },
         "runs past the image"},
        {"import name entry",
         [kFar](Bytes& b, const Layout& l) {
             size_t descriptor = l.offset_of(b, get32(b, l.directory(pe::format::kDirImport)));
             // Points the first entry of the lookup table at a name far outside the image.
             put32(b, l.offset_of(b, get32(b, descriptor)), kFar);
         },
         "bad import name entry"},
        {"import by ordinal",
         [](Bytes& b, const Layout& l) {
             size_t descriptor = l.offset_of(b, get32(b, l.directory(pe::format::kDirImport)));
             put32(b, l.offset_of(b, get32(b, descriptor)), 0x80000007u);
         },
         "!#7"},
        {"relocation block size zero",
         [](Bytes& b, const Layout& l) {
             // The block size is at +4; with a size of zero, no step through the blocks would ever
             // advance.
             put32(b, l.offset_of(b, get32(b, l.directory(pe::format::kDirBaseReloc))) + 4, 0);
         },
         "bad relocation block size"},
        {"relocation block past its directory",
         [](Bytes& b, const Layout& l) {
             // A block size far beyond the end of the relocation directory.
             put32(b, l.offset_of(b, get32(b, l.directory(pe::format::kDirBaseReloc))) + 4, 0x7ffffff0);
         },
         "bad relocation block size"},
        {"relocation type",
         [](Bytes& b, const Layout& l) {
             size_t block = l.offset_of(b, get32(b, l.directory(pe::format::kDirBaseReloc)));
             put16(b, block + 8, 0xA000);  // a 64-bit relocation in a 32-bit module
         },
         "unsupported relocation type 10"},
        {"relocation target",
         [](Bytes& b, const Layout& l) {
             size_t block = l.offset_of(b, get32(b, l.directory(pe::format::kDirBaseReloc)));
             // The block's page is moved to two bytes before the image's end, and its first entry
             // becomes type 3 (32-bit HIGHLOW) at offset 0. The 4-byte target therefore crosses
             // the end of the image.
             put32(b, block, l.image_size(b) - 2);
             put16(b, block + 8, 0x3000);
         },
         "relocation target"},
        {"relocations stripped",
         [](Bytes& b, const Layout& l) { b[l.coff + 18] |= pe::format::kFileRelocsStripped; },
         "marked stripped"},
        {"export name",
         [kFar](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirExport)));
             // In the export directory, +32 is the RVA of the name-pointer table; its first entry
             // is sent far away.
             put32(b, l.offset_of(b, get32(b, dir + 32)), kFar);
         },
         "bad export name"},
        {"export ordinal",
         [](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirExport)));
             // +36 is the name-ordinal table, and ordinal 0xffff exceeds the function count.
             put16(b, l.offset_of(b, get32(b, dir + 36)), 0xffff);
         },
         "has no function entry"},
        {"export function count",
         [](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirExport)));
             // +20 is the function count. 0x40000000 four-byte entries run far past the image.
             put32(b, dir + 20, 0x40000000);
         },
         "export tables outside"},
        {"TLS index slot",
         [](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirTls)));
             // In the 32-bit TLS directory, +8 holds the address of the index slot, and address 0
             // lies outside the image.
             put32(b, dir + 8, 0);
         },
         "TLS index slot outside"},
        {"TLS template reversed",
         [](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirTls)));
             // +0 and +4 are the template's start and end, and the end is set before the start.
             put32(b, dir + 4, get32(b, dir) - 4);
         },
         "TLS template outside"},
        {"TLS callback list",
         [](Bytes& b, const Layout& l) {
             size_t dir = l.offset_of(b, get32(b, l.directory(pe::format::kDirTls)));
             // +12 is the callback list address, and 4 lies outside the image.
             put32(b, dir + 12, 4);
         },
         "TLS callback list outside"},
    };
    const Bytes good = good_dll();
    ASSERT_FALSE(good.empty());
    const Layout layout(good);
    // Each damage is applied to a fresh copy of the good file, so one damage never masks another.
    for (const Damage& damage : damages) {
        Bytes bytes = good;
        damage.apply(bytes, layout);
        std::string error = load_error(bytes);
        EXPECT_NE(error.find(damage.message), std::string::npos)
            << damage.what << ": expected \"" << damage.message << "\", got \"" << error << "\"";
    }
}

TEST(MalformedFile, EveryTruncationIsRefused)
{
    // Cut the file everywhere in its headers and at many points in its
    // sections' data: headers, section table or section data are missing.
    const Bytes good = good_dll();
    const Layout layout(good);
    // The headers end where the section table ends, one entry past the last section.
    size_t headers_end = layout.section(layout.section_count);
    // Every length up to 64 bytes past the headers is tried, then every 97th, stopping short of
    // raw_end. At raw_end or beyond, all mapped data is present and the file may be accepted.
    for (size_t length = 0; length < layout.raw_end(good); length += length < headers_end + 64 ? 1 : 97) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(load_error(cut), "") << "file cut at " << length << " bytes was accepted";
    }
}

TEST(MalformedFile, RandomDamageToTheHeadersNeverBreaksTheLoader)
{
    // Random bytes anywhere in the headers: the loader either accepts the
    // file or names a reason; it never reads or writes out of bounds (the
    // test would crash) and never fails without a message.
    const Bytes good = good_dll();
    const Layout layout(good);
    size_t headers_end = layout.section(layout.section_count);
    // A fixed seed produces the same damage on every run, so a failure can be reproduced.
    std::mt19937 rng(4711);
    // Only header bytes are changed, up to the end of the section table.
    std::uniform_int_distribution<size_t> where(0, headers_end - 1);
    std::uniform_int_distribution<int> value(0, 255), count(1, 6);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes bytes = good;
        for (int n = count(rng); n > 0; --n)
            bytes[where(rng)] = static_cast<uint8_t>(value(rng));
        std::string error = load_error(bytes);
        EXPECT_NE(error, "(failed without a message)");
        refused += !error.empty();
    }
    // Many of the 1500 damaged files must be refused, which shows the damage really reaches fields
    // the loader checks.
    EXPECT_GT(refused, 100);
}

}  // namespace
