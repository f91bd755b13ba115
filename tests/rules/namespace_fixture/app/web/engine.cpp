namespace tovelin::webkit {
}
