// The precompiled header the sanitizer build's libraries reuse is built with this library.
