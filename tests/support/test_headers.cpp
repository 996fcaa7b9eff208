// The program that owns the tests' precompiled header (see lumelle_test_headers in
// cmake/Lumelle.cmake). It declares no test of its own and is never run.
