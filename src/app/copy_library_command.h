#pragma once

namespace pelorin {

// "pelorin --copy-library FROM_URL TO_URL": copies one library into another
// (copy_library) without a window, with a count of the articles copied on
// the terminal and every URL's password shown as "***". Returns the exit
// code (0 copied and checked, 1 not copied, 2 wrong arguments), or -1 when
// the command line asks for something else.
int run_copy_library_command(int argc, char **argv);

} // namespace pelorin
