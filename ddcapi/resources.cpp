// The images carried inside the library: the DRM bridge program, built
// before the library, and the receiver maker's FPGA images, which are not
// ours to ship: each stands here as a placeholder of the real size that
// names itself in its first line.
#include <cstring>

#include "ddcapi/library.h"

#define FPGA_PLACEHOLDER(symbol, name)                            \
  asm(".pushsection .rodata\n"                                    \
      ".globl " #symbol "\n"                                      \
      ".hidden " #symbol "\n"                                     \
      #symbol ":\n"                                               \
      ".ascii \"" name " placeholder FPGA image\\n\"\n"           \
      ".fill 368011 - (. - " #symbol "), 1, 0xFF\n"               \
      ".popsection\n");                                           \
  extern "C" const uint8_t symbol[];

FPGA_PLACEHOLDER(fpga_usb_old, "FPGA_USB_OLD")
FPGA_PLACEHOLDER(fpga_usb_1_3_old, "FPGA_USB_1_3_OLD")
FPGA_PLACEHOLDER(fpga_usb_1_3, "FPGA_USB_1_3")
FPGA_PLACEHOLDER(fpga_usb_1_4, "FPGA_USB_1_4")

asm(".pushsection .rodata\n"
    ".globl plxdrm_image\n"
    ".hidden plxdrm_image\n"
    ".globl plxdrm_image_end\n"
    ".hidden plxdrm_image_end\n"
    "plxdrm_image:\n"
    ".incbin \"" PLXDRM_IMAGE_FILE "\"\n"
    "plxdrm_image_end:\n"
    ".popsection\n");
extern "C" const uint8_t plxdrm_image[];
extern "C" const uint8_t plxdrm_image_end[];

namespace {

constexpr size_t fpga_image_size = 368011;

struct NamedResource {
  const char* name;
  const uint8_t* data;
  size_t size;
};

const NamedResource resources[] = {
    {"FPGA_USB_OLD", fpga_usb_old, fpga_image_size},
    {"FPGA_USB_1_3_OLD", fpga_usb_1_3_old, fpga_image_size},
    {"FPGA_USB_1_3", fpga_usb_1_3, fpga_image_size},
    {"FPGA_USB_1_4", fpga_usb_1_4, fpga_image_size},
    {"PLXDRM", plxdrm_image, 0},
};

}  // namespace

bool find_resource(const char* name, Resource& resource) {
  for (const NamedResource& entry : resources)
    if (strcmp(entry.name, name) == 0) {
      resource = {entry.data, entry.data == plxdrm_image ? size_t(plxdrm_image_end - plxdrm_image) : entry.size};
      return true;
    }
  set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}
