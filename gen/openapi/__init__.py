"""Generator of the pinned management API description, the reason-code page and the
log event catalog of Brimvale Server release 8.10.0. Run generate.py."""
