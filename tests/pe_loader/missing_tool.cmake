# A test that stands for tests which cannot be built because a tool is
# missing: it fails with the message it is given.
message(FATAL_ERROR "${MESSAGE}")
