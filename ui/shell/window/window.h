// The GTK window: one WebKit view showing the embedded page under the scheme "korvane", with the
// command bridge injected into it. Only korvane:// content runs in the view.
#pragma once

#include <gtk/gtk.h>

#include "ui/shell/asset_table.h"
#include "ui/shell/commands.h"

namespace korvane::shell {

// The window's lasting inputs; they must outlive it.
struct WindowInputs {
  const AssetIndex* page;
  const AssetIndex* icons;
  const CommandTable* commands;
  // Test builds: every request of the view for a host other than 127.0.0.1 goes to a closed
  // loopback proxy, so nothing reaches the network.
  bool loopback_only = false;
};

// Creates, shows and returns the main window loading korvane://localhost/. Closing it quits the
// GTK main loop.
GtkWidget* create_main_window(const WindowInputs& inputs);

}  // namespace korvane::shell
