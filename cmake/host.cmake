# host: filled in by its own work
