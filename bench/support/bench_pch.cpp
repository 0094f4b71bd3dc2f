// The precompiled header every benchmark program reuses is built with this library.
