// PE32 and PE32+ loading: header checks, section mapping, base relocations, import
// binding, and the export and TLS directories. The format's records are read
// field by field from byte offsets (little-endian, as the loader's own
// target), so no structure layout of the host compiler is assumed.
#include "pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>


namespace pe {

using namespace format;

namespace {

// Caps that bound the reservation and later loops: 256 MiB of image, 96 section headers and 16 MiB
// for each of the TLS template and its zero fill.
constexpr uint32_t kMaxImageSize = 256u << 20;  // far beyond any plug-in module
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxTlsBytes = 16u << 20;

// Little-endian reads from raw bytes, one byte at a time, so neither alignment nor host byte order
// matters; callers check the range first.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A pointer-sized word of the module's width.
uintptr_t get_word(const uint8_t* p)
{
    // In PE32 only the low 4 bytes form the word; in PE32+ the next 4 bytes supply the high half,
    // so 8 bytes are read.
    uint64_t value = get32(p);
    if (kPe32Plus)
        value |= static_cast<uint64_t>(get32(p + 4)) << 32;
    return static_cast<uintptr_t>(value);
}

// A byte range of the file, checked before use.
struct FileView {
    const std::vector<uint8_t>& bytes;
    // Offsets are 64-bit, so a 32-bit offset plus a 32-bit size cannot wrap before the comparison
    // with the file length.
    bool has(uint64_t offset, uint64_t size) const { return offset + size <= bytes.size(); }
    uint16_t u16(uint64_t offset) const { return get16(bytes.data() + offset); }
    uint32_t u32(uint64_t offset) const { return get32(bytes.data() + offset); }
    uintptr_t word(uint64_t offset) const { return get_word(bytes.data() + offset); }
};

// Returns false so that every check can end in a single `return fail(...)`; a null `error` just
// drops the message.
bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

std::string hex(uint64_t value)
{
    // 24 bytes hold "0x", up to 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Rounds up to a whole multiple, e.g. 0x5001 with a 0x1000 page gives 0x6000; an exact multiple
// stays unchanged.
uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

std::string ImportRef::text() const
{
    // An import by ordinal has no name, so it prints as e.g. "lib.dll!#7"; a named one prints as
    // "lib.dll!name".
    if (name.empty())
        return dll + "!#" + std::to_string(ordinal);
    return dll + "!" + name;
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return fail(error, "cannot open " + path);
    bytes->clear();
    // Reads in 64 KiB chunks until fread returns 0, then uses ferror to tell a read error from a
    // normal end of file.
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        return fail(error, "cannot read " + path);
    return true;
}

MappedImage::~MappedImage()
{
    // base_ stays null when map failed before reserving memory, so only a real reservation is
    // released.
    if (base_)
        munmap(base_, mapped_bytes_);
}

std::unique_ptr<MappedImage> MappedImage::load(const std::vector<uint8_t>& file,
                                               const ImportResolver& resolve, std::string* error)
{
    // The order matters: map sets base_, the sections and the directories that every later step
    // reads; relocation comes before TLS, whose addresses must already be moved. On any failure
    // the unique_ptr destroys the partial image, which unmaps it.
    std::unique_ptr<MappedImage> image(new MappedImage());
    if (!image->map(file, error) || !image->relocate(error) || !image->bind_imports(resolve, error) ||
        !image->read_exports(error) || !image->read_tls(error))
        return nullptr;
    return image;
}

MappedImage::Directory MappedImage::directory(unsigned index) const
{
    // An index past the file's directory count reads as an empty directory, so the callers treat
    // it as absent.
    return index < directories_.size() ? directories_[index] : Directory{};
}

// These raw readers do no bounds check of their own; each caller checks the RVA with rva_ok, or
// relies on a directory range already checked in map.
uint32_t MappedImage::read32(uint32_t rva) const { return get32(base_ + rva); }
uintptr_t MappedImage::read_word(uint32_t rva) const { return get_word(base_ + rva); }
uint16_t MappedImage::read16(uint32_t rva) const { return get16(base_ + rva); }

bool MappedImage::read_string(uint32_t rva, std::string* out, size_t limit) const
{
    out->clear();
    // Stops at the end of the image, so a string with no terminator fails instead of reading past
    // the mapping; `limit` bounds the length before the terminator.
    for (uint64_t at = rva; at < image_size_; ++at) {
        char c = static_cast<char>(base_[at]);
        if (c == '\0')
            return true;
        if (out->size() >= limit)
            return false;
        out->push_back(c);
    }
    return false;
}

bool MappedImage::contains(const void* address, size_t bytes) const
{
    uintptr_t start = reinterpret_cast<uintptr_t>(base_);
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // The subtraction happens only once at >= start holds, so it cannot wrap; the 64-bit sum keeps
    // a large `bytes` from wrapping.
    return at >= start && static_cast<uint64_t>(at - start) + bytes <= image_size_;
}

const Section* MappedImage::section_at(const void* address) const
{
    if (!contains(address, 1))
        return nullptr;
    uint32_t rva = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base_));
    // Comparing rva - section.rva with the size avoids the overflow that rva < section.rva +
    // virtual_size could hit near the top of the 32-bit range.
    for (const Section& section : sections_)
        if (rva >= section.rva && rva - section.rva < section.virtual_size)
            return &section;
    return nullptr;
}

// An entry RVA of 0 means the module has none.
void* MappedImage::entry_point() const { return entry_rva_ ? base_ + entry_rva_ : nullptr; }

void* MappedImage::export_address(const std::string& name) const
{
    // Linear search in name order; a forwarded export is kept with RVA 0 and is skipped here, so
    // it reads as absent.
    for (size_t i = 0; i < export_names_.size(); ++i)
        if (export_names_[i] == name && export_rvas_[i] != 0)
            return base_ + export_rvas_[i];
    return nullptr;
}

bool MappedImage::map(const std::vector<uint8_t>& bytes, std::string* error)
{
    FileView file{bytes};
    // The DOS header is 0x40 bytes and holds the offset of the PE header at 0x3c, so it must be
    // present before that offset is read.
    if (!file.has(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z')
        return fail(error, "not a PE file: no MZ header");
    uint32_t pe_offset = file.u32(kDosLfanew);
    // This also guarantees the 20-byte COFF header after the signature, so the u16 reads below
    // stay inside the file.
    if (!file.has(pe_offset, 4 + kCoffSize) || std::memcmp(&bytes[pe_offset], "PE\0\0", 4) != 0)
        return fail(error, "not a PE file: no PE signature at " + hex(pe_offset));
    uint64_t coff = uint64_t{pe_offset} + 4;
    uint16_t machine = file.u16(coff + 0);
    uint16_t section_count = file.u16(coff + 2);
    uint16_t optional_size = file.u16(coff + 16);
    uint16_t characteristics = file.u16(coff + 18);
    if (machine != kMachine)
        return fail(error, "machine " + hex(machine) + " is not " + kMachineName);
    if (section_count == 0 || section_count > kMaxSections)
        return fail(error, "bad section count " + std::to_string(section_count));
    uint64_t optional = coff + kCoffSize;
    // The fixed part is required; the rest of optional_size must fit in the file, since the data
    // directories are read from it.
    if (optional_size < kOptionalFixedSize || !file.has(optional, optional_size))
        return fail(error, "optional header truncated");
    if (file.u16(optional) != kOptionalMagic)
        return fail(error, std::string("optional header is not ") + kOptionalName);
    is_dll_ = (characteristics & kFileDll) != 0;
    relocations_stripped_ = (characteristics & kFileRelocsStripped) != 0;
    entry_rva_ = file.u32(optional + 16);
    preferred_base_ = file.word(optional + kImageBaseOffset);
    uint32_t section_alignment = file.u32(optional + 32);
    image_size_ = file.u32(optional + 56);
    uint32_t header_size = file.u32(optional + 60);
    uint32_t directory_count = file.u32(optional + kDirectoryCountOffset);
    if (image_size_ == 0 || image_size_ > kMaxImageSize)
        return fail(error, "bad image size " + hex(image_size_));
    // A power of two has one bit set, so x & (x - 1) is zero; 0 is rejected separately because it
    // would pass that test.
    if (section_alignment == 0 || (section_alignment & (section_alignment - 1)) != 0)
        return fail(error, "bad section alignment " + hex(section_alignment));
    // The headers are copied straight from the file into the image, so they must fit in both.
    if (header_size == 0 || header_size > image_size_ || header_size > bytes.size())
        return fail(error, "bad header size " + hex(header_size));
    // Each directory has 8 bytes. Example, PE32+: an optional_size of 240 leaves (240 - 112) / 8 =
    // 16 directories at most.
    if (directory_count > (optional_size - kOptionalFixedSize) / 8)
        return fail(error, "data directories run past the optional header");
    if (entry_rva_ >= image_size_)
        return fail(error, "entry point " + hex(entry_rva_) + " outside the image");
    for (uint32_t i = 0; i < directory_count; ++i) {
        Directory d{file.u32(optional + kOptionalFixedSize + 8 * i), file.u32(optional + kOptionalFixedSize + 8 * i + 4)};
        // An empty directory may carry any RVA; a non-empty one must lie wholly inside the image,
        // so later readers can skip their own checks.
        if (d.size != 0 && !rva_ok(d.rva, d.size))
            return fail(error, "data directory " + std::to_string(i) + " outside the image");
        directories_.push_back(d);
    }

    uint64_t table = optional + optional_size;
    // Since header_size is at most the file size, this also keeps every section header read below
    // inside the file.
    if (table + uint64_t{section_count} * kSectionHeaderSize > header_size)
        return fail(error, "section table runs past the headers");
    struct Placement {
        uint32_t raw_offset, raw_bytes;
    };
    std::vector<Placement> placements;
    uint64_t previous_end = 0;
    for (uint32_t i = 0; i < section_count; ++i) {
        uint64_t h = table + uint64_t{i} * kSectionHeaderSize;
        Section section;
        // Section names take 8 bytes and have no terminator when all 8 are used, hence strnlen
        // with a limit of 8.
        section.name.assign(reinterpret_cast<const char*>(&bytes[h]), strnlen(reinterpret_cast<const char*>(&bytes[h]), 8));
        uint32_t virtual_size = file.u32(h + 8);
        section.rva = file.u32(h + 12);
        uint32_t raw_size = file.u32(h + 16);
        uint32_t raw_offset = file.u32(h + 20);
        section.characteristics = file.u32(h + 36);
        // A virtual size of 0 falls back to the raw size. At most the virtual size is copied, so
        // raw data padded to the file alignment never spills into the next section.
        section.virtual_size = virtual_size ? virtual_size : raw_size;
        uint32_t copy = std::min(raw_size, section.virtual_size);
        if (section.characteristics & kSectionUninitialized)
            copy = 0;
        if (!rva_ok(section.rva, section.virtual_size))
            return fail(error, "section " + section.name + " lies outside the image");
        // Sections must follow the headers and each other in ascending, non-overlapping order, so
        // the copies below never overwrite one another.
        if (section.rva < header_size || section.rva < previous_end)
            return fail(error, "section " + section.name + " overlaps the headers or the section before it");
        if (copy != 0 && !file.has(raw_offset, copy))
            return fail(error, "raw data of section " + section.name + " lies outside the file");
        previous_end = uint64_t{section.rva} + section.virtual_size;
        sections_.push_back(section);
        placements.push_back({raw_offset, copy});
    }

    mapped_bytes_ = round_up(image_size_, page_size());
    // The anonymous, private mapping starts zero-filled, which gives BSS and section tails their
    // zeros.
    void* first = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (first == MAP_FAILED)
        return fail(error, "cannot reserve " + std::to_string(mapped_bytes_) + " bytes for the image");
    if (reinterpret_cast<uintptr_t>(first) == preferred_base_) {
        // Always load away from the preferred base, so that every run
        // exercises the module's relocations.
        void* second = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(first, mapped_bytes_);
        if (second == MAP_FAILED)
            return fail(error, "cannot reserve the image away from its preferred base");
        first = second;
    }
    base_ = static_cast<uint8_t*>(first);
    // The headers are copied too, so the module can read its own headers at its base.
    std::memcpy(base_, bytes.data(), header_size);
    for (size_t i = 0; i < sections_.size(); ++i)
        if (placements[i].raw_bytes)
            std::memcpy(base_ + sections_[i].rva, bytes.data() + placements[i].raw_offset, placements[i].raw_bytes);
    return true;
}

bool MappedImage::relocate(std::string* error)
{
    // Unsigned wrap makes delta work in both directions: adding it to a preferred-base address
    // gives the loaded address either way.
    uintptr_t delta = reinterpret_cast<uintptr_t>(base_) - preferred_base_;
    Directory relocs = directory(kDirBaseReloc);
    if (relocs.size == 0)
        return delta == 0 ? true : fail(error, "the module has no base relocations and cannot be moved");
    if (relocations_stripped_)
        return fail(error, "the module's relocations are marked stripped");
    uint32_t at = relocs.rva;
    uint32_t end = relocs.rva + relocs.size;
    while (at < end) {
        if (end - at < 8)
            return fail(error, "truncated relocation block at " + hex(at));
        uint32_t page = read32(at);
        uint32_t block = read32(at + 4);
        // A block needs its 8-byte header and whole 2-byte entries, and must end inside the
        // directory; an odd size would leave half an entry.
        if (block < 8 || block > end - at || (block & 1) != 0)
            return fail(error, "bad relocation block size " + hex(block) + " at " + hex(at));
        for (uint32_t entry = at + 8; entry < at + block; entry += 2) {
            uint16_t value = read16(entry);
            // Each entry holds a type in its top 4 bits and a page offset in the low 12. Example,
            // PE32+: 0xA123 gives type 10 and target page + 0x123.
            uint16_t type = static_cast<uint16_t>(value >> 12);
            uint64_t target = uint64_t{page} + (value & 0x0fff);
            // Type 0 is padding that keeps blocks 4-byte aligned; it patches nothing.
            if (type == kRelocAbsolute)
                continue;
            if (type != kRelocWord)
                return fail(error, "unsupported relocation type " + std::to_string(type) + " at " + hex(entry));
            if (!rva_ok(target, kWordSize))
                return fail(error, "relocation target " + hex(target) + " outside the image");
            uintptr_t word = read_word(static_cast<uint32_t>(target)) + delta;
            // memcpy writes the word whether or not it is aligned.
            std::memcpy(base_ + target, &word, kWordSize);
            ++relocations_applied_;
        }
        at += block;
    }
    return true;
}

bool MappedImage::bind_imports(const ImportResolver& resolve, std::string* error)
{
    Directory imports = directory(kDirImport);
    if (imports.size == 0)
        return true;
    std::vector<std::string> missing;
    // The descriptors are 20 bytes each and end with a zeroed one; each is bounds-checked on its
    // own, since the directory size is not used as a limit.
    for (uint32_t d = imports.rva;; d += 20) {
        if (!rva_ok(d, 20))
            return fail(error, "import descriptors run past the image");
        uint32_t lookup = read32(d);
        uint32_t name_rva = read32(d + 12);
        uint32_t iat = read32(d + 16);
        if (lookup == 0 && name_rva == 0 && iat == 0)
            break;
        std::string dll;
        if (!read_string(name_rva, &dll, 256))
            return fail(error, "bad import library name at " + hex(name_rva));
        if (lookup == 0)
            lookup = iat;
        for (uint32_t i = 0;; ++i) {
            uint64_t thunk_rva = uint64_t{lookup} + uint64_t{kWordSize} * i;
            uint64_t slot_rva = uint64_t{iat} + uint64_t{kWordSize} * i;
            if (!rva_ok(thunk_rva, kWordSize) || !rva_ok(slot_rva, kWordSize))
                return fail(error, "import table of " + dll + " runs past the image");
            uintptr_t thunk = read_word(static_cast<uint32_t>(thunk_rva));
            if (thunk == 0)
                break;
            ImportRef ref;
            ref.dll = dll;
            // The top bit of the word marks an import by ordinal, whose number is the low 16 bits.
            if (thunk & (uintptr_t{1} << (8 * kWordSize - 1))) {  // imported by ordinal
                ref.ordinal = static_cast<uint16_t>(thunk & 0xffff);
            } else {
                // Otherwise the word is an RVA to a 2-byte hint followed by the name, hence the +2
                // and the 3-byte minimum of hint plus terminator.
                if (thunk > 0xffffffffu || !rva_ok(thunk, 3) ||
                    !read_string(static_cast<uint32_t>(thunk) + 2, &ref.name, 256) || ref.name.empty())
                    return fail(error, "bad import name entry " + hex(thunk) + " of " + dll);
            }
            void* target = resolve ? resolve(ref) : nullptr;
            // Unresolved imports are gathered rather than failed at once, so one message names
            // them all; their slots are left holding null.
            if (!target)
                missing.push_back(ref.text());
            uintptr_t word = reinterpret_cast<uintptr_t>(target);
            std::memcpy(base_ + slot_rva, &word, kWordSize);
            imports_.push_back(ref);
        }
    }
    if (!missing.empty()) {
        std::string message = "imports without a stand-in:";
        for (const std::string& name : missing)
            message += " " + name;
        return fail(error, message);
    }
    return true;
}

bool MappedImage::read_exports(std::string* error)
{
    Directory exports = directory(kDirExport);
    if (exports.size == 0)
        return true;
    // The export directory header is 40 bytes; the counts and table RVAs read below lie within it.
    if (exports.size < 40)
        return fail(error, "export directory too small");
    uint32_t d = exports.rva;
    uint32_t function_count = read32(d + 20);
    uint32_t name_count = read32(d + 24);
    uint32_t functions = read32(d + 28);
    uint32_t names = read32(d + 32);
    uint32_t ordinals = read32(d + 36);
    // 64-bit products keep a large count from wrapping the size; addresses are 4 bytes, ordinals
    // 2.
    if (!rva_ok(functions, 4ull * function_count) || !rva_ok(names, 4ull * name_count) ||
        !rva_ok(ordinals, 2ull * name_count))
        return fail(error, "export tables outside the image");
    for (uint32_t i = 0; i < name_count; ++i) {
        std::string name;
        if (!read_string(read32(names + 4 * i), &name, 1024))
            return fail(error, "bad export name " + std::to_string(i));
        // The ordinal table maps each name to an index into the address table, which must be in
        // range.
        uint16_t index = read16(ordinals + 2 * i);
        if (index >= function_count)
            return fail(error, "export " + name + " has no function entry");
        uint32_t rva = read32(functions + 4 * index);
        // A function RVA inside the export directory points to a forwarder string rather than
        // code; it is stored as 0 so export_address skips it.
        bool forwarded = rva >= exports.rva && rva - exports.rva < exports.size;
        if (!forwarded && (rva == 0 || rva >= image_size_))
            return fail(error, "export " + name + " points outside the image");
        export_names_.push_back(name);
        export_rvas_.push_back(forwarded ? 0 : rva);
    }
    return true;
}

bool MappedImage::read_tls(std::string* error)
{
    Directory dir = directory(kDirTls);
    if (dir.size == 0)
        return true;
    // The directory holds four words (template start and end, index address, callback list)
    // followed by the 4-byte zero-fill size.
    if (dir.size < 4 * kWordSize + 8)
        return fail(error, "TLS directory too small");
    // The directory holds addresses (already moved by the relocations);
    // turn each into an offset into the image before trusting it.
    const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
    const uintptr_t start_va = read_word(dir.rva);
    const uintptr_t end_va = read_word(dir.rva + kWordSize);
    // An address below the base wraps to a huge offset, which rva_ok then rejects.
    const uintptr_t start = start_va - base;
    const uintptr_t end = end_va - base;
    const uintptr_t index = read_word(dir.rva + 2 * kWordSize) - base;
    const uintptr_t callbacks_va = read_word(dir.rva + 3 * kWordSize);
    const uint32_t zero_fill = read32(dir.rva + 4 * kWordSize);
    // A template whose start and end are both 0 is allowed and means there is no initial data.
    const bool no_template = start_va == 0 && end_va == 0;
    if (!no_template && (end < start || !rva_ok(start, end - start)))
        return fail(error, "TLS template outside the image");
    if (!rva_ok(index, 4))
        return fail(error, "TLS index slot outside the image");
    const uintptr_t template_size = no_template ? 0 : end - start;
    if (template_size > kMaxTlsBytes || zero_fill > kMaxTlsBytes)
        return fail(error, "TLS block too large");
    tls_.present = true;
    tls_.template_start = no_template ? nullptr : base_ + start;
    tls_.template_size = static_cast<uint32_t>(template_size);
    tls_.zero_fill = zero_fill;
    tls_.index_slot = reinterpret_cast<uint32_t*>(base_ + index);
    if (callbacks_va != 0) {
        // The callback list is a null-terminated array of addresses; each slot and each callback
        // is checked against the image before it is kept.
        for (uintptr_t at = callbacks_va - base;; at += kWordSize) {
            if (!rva_ok(at, kWordSize))
                return fail(error, "TLS callback list outside the image");
            const uintptr_t callback = read_word(static_cast<uint32_t>(at));
            if (callback == 0)
                break;
            if (!rva_ok(callback - base, 1))
                return fail(error, "TLS callback " + hex(callback) + " outside the image");
            tls_.callbacks.push_back(callback);
        }
    }
    return true;
}

bool MappedImage::protect_sections(std::string* error)
{
    size_t page = page_size();
    // The headers, up to the first section rounded to a page, become read-only; with no sections
    // the whole image does.
    if (mprotect(base_, round_up(sections_.empty() ? image_size_ : sections_[0].rva, page), PROT_READ) != 0)
        return fail(error, "cannot protect the headers");
    for (const Section& section : sections_) {
        // mprotect needs a page-aligned address, so a section aligned below the page size cannot
        // get its own access.
        if (section.rva % page != 0)
            return fail(error, "section " + section.name + " does not start on a page");
        int access = 0;
        if (section.characteristics & kSectionRead)
            access |= PROT_READ;
        // Write and execute both imply read, since the page protections of the host cannot grant
        // them without it.
        if (section.characteristics & kSectionWrite)
            access |= PROT_WRITE | PROT_READ;
        if (section.characteristics & (kSectionExecute | kSectionCode))
            access |= PROT_EXEC | PROT_READ;
        size_t bytes = round_up(section.virtual_size, page);
        // A section whose virtual size is 0 covers no pages and is left as it is.
        if (bytes != 0 && mprotect(base_ + section.rva, bytes, access) != 0)
            return fail(error, "cannot protect section " + section.name);
    }
    return true;
}

}  // namespace pe
