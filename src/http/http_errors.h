// The HTTP client's error domain and codes.
#pragma once

inline constexpr const char* HttpRequestErrorDomain = "HttpRequestErrorDomain";

enum HttpErrorType {
    HttpConnectionFailureErrorType = 1,           // "A connection failure occurred" (also malformed answers)
    HttpRequestTimedOutErrorType = 2,             // "The request timed out"
    HttpAuthenticationErrorType = 3,              // "Authentication needed"
    HttpRequestCancelledErrorType = 4,            // "The request was cancelled"
    HttpUnableToCreateRequestErrorType = 5,       // "Unable to create request (bad url?)"
    HttpInternalErrorWhileBuildingRequestType = 6,  // read stream could not be made or started
    HttpInternalErrorWhileApplyingCredentialsType = 7,
    HttpFileManagementError = 8,                  // temporary and download files
    HttpTooMuchRedirectionErrorType = 9,          // a sixth redirect
    HttpUnhandledExceptionError = 10,             // an exception while preparing
    HttpCompressionError = 11,                    // gzip set-up, run or size limit
};
