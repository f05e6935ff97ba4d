"""The maintainers' tools: scripts that the Makefile runs, and the mutation package."""
