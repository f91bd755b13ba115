namespace tovelin {
}
namespace tovelin::text {
}
namespace tovelin::sync {
}
