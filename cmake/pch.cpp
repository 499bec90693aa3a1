// The precompiled Qt headers are built from this file; it holds no code.
