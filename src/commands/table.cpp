#include "lib/dispatcher.hpp"

namespace oskel {

CommandTable build_command_table() {
  CommandTable table;
  return table;
}

}  // namespace oskel
