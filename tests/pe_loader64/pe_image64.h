// The 64-bit loader's names for the PE image loader it shares with the
// 32-bit one (tests/pe_loader/pe_image.*), which reads PE32+ in a 64-bit
// process.
#pragma once

#include "pe_loader/pe_image.h"

namespace pe64 {

using pe::ImportRef;
using pe::ImportResolver;
using pe::MappedImage;
using pe::read_file;
using pe::Section;
using pe::TlsDirectory;
namespace format = pe::format;

}  // namespace pe64
