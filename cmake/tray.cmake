# tray: filled in by its own work
