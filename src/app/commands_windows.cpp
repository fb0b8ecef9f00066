// Rows of the two window commands.
#include <optional>
#include <string>

#include "app/command_groups.h"
#include "app/consult_window.h"

namespace qedrin::app {

void register_window_commands(CommandTable& t) {
  // Phone and contact name may both be absent. The window host is passed on as a raw pointer, and
  // a null one is answered with an error text.
  t.async("open_consultation_window", args(arg_app(), arg_opt_text("phone"), arg_opt_text("contactName")),
          [](const Origin& origin, const std::optional<std::string>& phone,
             const std::optional<std::string>& contact_name) {
            return open_consultation_window(origin.windows.get(), phone, contact_name);
          });
  // With no window host the count is 0, not an error.
  t.sync("count_consultation_windows", args(arg_app()),
         [](const Origin& origin) { return count_consultation_windows(origin.windows.get()); });
}

}  // namespace qedrin::app
