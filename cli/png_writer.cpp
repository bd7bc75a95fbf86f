#include "png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "error.h"

namespace tavrik {

namespace {

// Where libpng's own error text goes, instead of standard error: the
// failure is reported once, on the host's one line.
struct PngMessage {
    char* text;
    size_t size;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp what) {
    auto* message = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(message->text, message->size, "libpng: %s", what);
    png_longjmp(png, 1);
}

// Warnings stop nothing; an error that follows one is reported.
void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; this function holds no object with a
// destructor, so the jump skips nothing that would need cleaning up.
bool write_rows(std::FILE* file, const RgbImage& image, char* message, size_t message_size) {
    PngMessage sink{message, message_size};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(message, message_size, "libpng could not start (out of memory)");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (message[0] == 0) std::snprintf(message, message_size, "libpng failed (out of memory)");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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
    char message[128] = {0};
    if (!write_rows(file, image, message, sizeof message))
        throw Error("cannot write " + name + ": " + message);
}

}  // namespace tavrik
