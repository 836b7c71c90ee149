"""Tests of the scripts that set up and run Wine, on stand-ins for the machine."""
