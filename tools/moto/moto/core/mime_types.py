APP_XML = "application/xml"
