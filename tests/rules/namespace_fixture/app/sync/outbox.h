namespace tovelin {
}
