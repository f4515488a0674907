// The developer's FPGA image beside the program: it lies where every
// receiver test of the build would find it, so these run alone.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/directories.h"
#include "receiver_fixture.h"

TEST_F(ReceiverTest, DeveloperImageBesideTheProgram) {
  const std::string path = platform::program_directory() + "fpga_debug.rbf";
  struct Case {
    size_t size;
    bool yes;
    bool asked;
    std::string image;
  } cases[] = {
      {1000, true, true, "developer image"},
      {1000, false, true, "FPGA_USB_1_3 placeholder FPGA image"},
      {5000000, true, false, "FPGA_USB_1_3 placeholder FPGA image"},
  };
  for (const Case& c : cases) {
    std::string content = "developer image\n";
    content.resize(c.size, 'x');
    std::ofstream(path, std::ios::binary) << content;
    vt84rx_sim_reset();
    int unit = add("unit 10C01000 1 1.3");
    TDevice& d = opened(unit);
    questions.clear();
    answer_yes = c.yes;
    EXPECT_TRUE(d.SetPower(TRUE));
    EXPECT_EQ(uploaded_image(unit), c.image) << c.size;
    EXPECT_EQ(questions.size(), c.asked ? 1u : 0u) << c.size;
    d.Close();
  }
  remove(path.c_str());
}
