// Compiles only the precompiled header of its target.
