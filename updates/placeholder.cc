// Keeps the component buildable while it has no other source.
