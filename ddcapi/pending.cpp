// Bodies of the library not built yet.
