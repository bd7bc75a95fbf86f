// A minimal loader for PE dynamic-link libraries of the process's own width,
// PE32 (i386) in a 32-bit process and PE32+ (x86-64) in a 64-bit one, enough
// to run the Windows modules inside a Linux test program: it checks the
// headers, maps the sections, applies the base relocations, binds the
// imports through a caller-supplied resolver and reads the export and static
// TLS directories. Every offset and size taken from the file is checked
// against the file and the image before it is used; a malformed file gives
// an error message, never a read or write outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pe {

// One imported name, as "DLL!name" (or "DLL!#ordinal").
struct ImportRef {
    std::string dll;
    std::string name;  // empty for an import by ordinal
    uint16_t ordinal = 0;
    std::string text() const;
};

// Address to bind an import to, or null when there is none.
using ImportResolver = std::function<void*(const ImportRef& import)>;

struct Section {
    std::string name;
    uint32_t rva = 0;
    uint32_t virtual_size = 0;  // bytes the section spans in the image
    uint32_t characteristics = 0;
};

// The static TLS directory, with its addresses already relocated.
struct TlsDirectory {
    bool present = false;
    const uint8_t* template_start = nullptr;  // initial data, inside the image
    uint32_t template_size = 0;
    uint32_t zero_fill = 0;
    uint32_t* index_slot = nullptr;           // where the loader stores the TLS index
    std::vector<uintptr_t> callbacks;
};

class MappedImage {
public:
    // Maps `file` at an address of the system's choosing (so the base
    // relocations are normally applied) and binds every import through
    // `resolve`. Returns null and sets `error` on any fault; imports that
    // `resolve` does not know are all named in the message.
    static std::unique_ptr<MappedImage> load(const std::vector<uint8_t>& file,
                                             const ImportResolver& resolve, std::string* error);
    ~MappedImage();
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    uint8_t* base() const { return base_; }
    uint32_t image_size() const { return image_size_; }
    uintptr_t preferred_base() const { return preferred_base_; }
    uint32_t relocations_applied() const { return relocations_applied_; }
    bool is_dll() const { return is_dll_; }

    // Address of the entry point, or null when the module has none.
    void* entry_point() const;
    // Address of an export by name, or null (forwarded exports count as absent).
    void* export_address(const std::string& name) const;
    const std::vector<std::string>& export_names() const { return export_names_; }
    const std::vector<ImportRef>& imports() const { return imports_; }
    const std::vector<Section>& sections() const { return sections_; }
    const TlsDirectory& tls() const { return tls_; }

    // True when [address, address + bytes) lies inside the image.
    bool contains(const void* address, size_t bytes) const;
    // The section holding `address`, or null.
    const Section* section_at(const void* address) const;

    // Gives every section the access its characteristics ask for (read-only
    // data becomes read-only, code executable). Call once the imports are
    // bound and before running the module's code.
    bool protect_sections(std::string* error);

private:
    MappedImage() = default;
    bool map(const std::vector<uint8_t>& file, std::string* error);
    bool relocate(std::string* error);
    bool bind_imports(const ImportResolver& resolve, std::string* error);
    bool read_exports(std::string* error);
    bool read_tls(std::string* error);

    // Checked access to the mapped image by RVA.
    bool rva_ok(uint64_t rva, uint64_t bytes) const { return rva + bytes <= image_size_ && rva + bytes >= rva; }
    bool read_string(uint32_t rva, std::string* out, size_t limit = 4096) const;
    uint32_t read32(uint32_t rva) const;
    // A pointer-sized word: 4 bytes in PE32, 8 in PE32+.
    uintptr_t read_word(uint32_t rva) const;
    uint16_t read16(uint32_t rva) const;

    struct Directory {
        uint32_t rva = 0;
        uint32_t size = 0;
    };
    Directory directory(unsigned index) const;

    uint8_t* base_ = nullptr;
    size_t mapped_bytes_ = 0;
    uint32_t image_size_ = 0;
    uintptr_t preferred_base_ = 0;
    uint32_t entry_rva_ = 0;
    uint32_t relocations_applied_ = 0;
    bool relocations_stripped_ = false;
    bool is_dll_ = false;
    std::vector<Directory> directories_;
    std::vector<Section> sections_;
    std::vector<ImportRef> imports_;
    std::vector<std::string> export_names_;
    std::vector<uint32_t> export_rvas_;  // by name, parallel to export_names_; 0 when forwarded
    TlsDirectory tls_;
};

// Reads a whole file; false with a message when it cannot.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Numbers of the PE/COFF format that the loader and its tests share.
namespace format {
// The module's width is the process's: PE32+ where pointers have 8 bytes.
constexpr bool kPe32Plus = sizeof(void*) == 8;
constexpr uint32_t kWordSize = sizeof(void*);
constexpr uint16_t kMachine = kPe32Plus ? 0x8664 : 0x014c;  // x86-64 or i386
constexpr const char* kMachineName = kPe32Plus ? "x86-64" : "i386";
constexpr uint16_t kOptionalMagic = kPe32Plus ? 0x020b : 0x010b;
constexpr const char* kOptionalName = kPe32Plus ? "PE32+" : "PE32";
constexpr uint32_t kImageBaseOffset = kPe32Plus ? 24 : 28;        // in the optional header
constexpr uint32_t kDirectoryCountOffset = kPe32Plus ? 108 : 92;  // in the optional header
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionUninitialized = 0x00000080;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr unsigned kDirExport = 0;
constexpr unsigned kDirImport = 1;
constexpr unsigned kDirBaseReloc = 5;
constexpr unsigned kDirTls = 9;
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocWord = kPe32Plus ? 10 : 3;  // DIR64 or HIGHLOW: a word to relocate
// Offsets inside the headers.
constexpr uint32_t kDosLfanew = 0x3c;
constexpr uint32_t kCoffSize = 20;        // after the 4-byte signature
constexpr uint32_t kOptionalFixedSize = kPe32Plus ? 112 : 96;  // optional header up to the data directories
constexpr uint32_t kSectionHeaderSize = 40;
}  // namespace format

}  // namespace pe
