namespace tovelin::web {
}
namespace tovelin::web::messages {
}
