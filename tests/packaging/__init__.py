"""The installed distribution: metadata, typing and the interpreter versions."""
