// The Linux module has no entry point of its own: loading it runs nothing of
// the filter's, and GetFilterTable (in the filter library) is its only
// exported symbol.
