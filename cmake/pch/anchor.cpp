// A target builds its precompiled header only along with a source of its own.
