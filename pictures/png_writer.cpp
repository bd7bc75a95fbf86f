#include "pictures/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "common/error.h"

namespace tavrik {

namespace {

// What a failed write says, on the host's one line instead of libpng's own
// output on standard error: libpng's message, or the system's reason when
// writing the file failed. libpng often gives the cause as a warning just
// before a general error ("Image width exceeds user limit in IHDR", then
// "Invalid IHDR data"); a warning alone stops nothing.
struct WriteContext {
    std::FILE* file;
    char reason[256];
    char warning[128];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
    if (context->reason[0] == '\0') {
        std::snprintf(context->reason, sizeof context->reason, "libpng: %s%s%s%s", text ? text : "unknown error",
                      context->warning[0] ? " (" : "", context->warning, context->warning[0] ? ")" : "");
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp text) {
    auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
    std::snprintf(context->warning, sizeof context->warning, "%s", text ? text : "");
}

void write_data(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, context->file) != length) {
        std::snprintf(context->reason, sizeof context->reason, "%s", std::strerror(errno));
        png_error(png, "write failed");
    }
}

void flush_data(png_structp png) {
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    if (std::fflush(context->file) != 0) {
        std::snprintf(context->reason, sizeof context->reason, "%s", std::strerror(errno));
        png_error(png, "flush failed");
    }
}

// libpng reports errors by longjmp; this function holds no object with a
// destructor, so the jump skips nothing that would need cleaning up.
bool write_rows(const RgbImage& image, WriteContext& context) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(context.reason, sizeof context.reason, "libpng could not start (out of memory)");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        std::snprintf(context.reason, sizeof context.reason, "libpng could not start (out of memory)");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        if (context.reason[0] == '\0')
            std::snprintf(context.reason, sizeof context.reason, "libpng failed (out of memory)");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, write_data, flush_data);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Grain hardly compresses: zlib's fastest level writes files within a
    // few per cent of its default's in a fraction of the time.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void write_png(const RgbImage& image, std::FILE* file, const std::string& name) {
    if (image.width <= 0 || image.height <= 0) throw Error("cannot write an empty picture to " + name);
    WriteContext context{file, {0}, {0}};
    if (!write_rows(image, context)) throw Error("cannot write " + name + ": " + context.reason);
}

}  // namespace tavrik
