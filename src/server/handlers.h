// The request handlers of the upload and processing endpoints. Every
// processing request builds its own run context, data sources and flows and
// drops them when it answers; the only thing requests share is the uploads
// folder (server/uploads_folder.h). A failure is never answered 200.
#pragma once

#include <string>
#include <vector>

#include "server/router.h"

namespace quorvel::server {

// POST /upload: saves the files of form field "files" into ./uploads;
// 200 with an empty body.
void UploadsHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// POST /processfiles: uploads like /upload, runs the configured flow over
// the files and answers the return data with "config" and "token".
void ProcessHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// {"file": name}: runs the configured flow over ./demo/<name>.
void ProcessDemoHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// {"text": pasted text}: runs the configured flow over the text.
void ProcessTextHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// POST /processlocal: multipart data files (any field) and an optional
// "overrides" JSON file; answers group key -> AggregateResult, the same
// groups `quorvel profile`-style runs write.
void LocalProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// POST /processlocaltext: the raw body as delimited text; answers
// {"fieldProfile": ..., "recordProfile": ...}.
void TextProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// POST /cloudprofile: {"provider", "bucket", "credentials"}; profiles every
// CSV object of the bucket and answers group key -> AggregateResult ({} when
// the bucket holds no CSV object). 405 "Only POST allowed", 400 "Invalid
// JSON payload: ..." or "Missing required fields", 500 "Failed to run
// profiling: <cause>".
void CloudProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// GET /getprofile/{fileID} and /profile/{fileID}: the stored combined
// profile at object path fileID of the profile bucket (GCS_BUCKET, else the
// default bucket), downloaded into ./uploads; answers {"fileId",
// "recordProfile", "fieldProfiles"}.
void GetFileProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// /assessment: stored profile documents.
void GetAssessment(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// /updatefieldsettings: accepts a FieldSettings document; answers "Success".
void UpdateSettings(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// /runconfig: accepts a tenant configuration; answers "Running Config!".
void RunConfig(const httplib::Request& req, httplib::Response& res, const PathParams& params);

// The tenant whose configuration the file endpoints load: the environment
// variable QUORVEL_TENANT (default "123") when cloud storage is configured
// (GCS_BUCKET set), else "" for the built-in configuration; that fallback is
// logged once per process.
std::string ProcessTenantID();

}  // namespace quorvel::server
