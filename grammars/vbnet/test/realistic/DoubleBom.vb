﻿Imports System

Public Class Twice
    Public Sub Run()
        Dim a = 1﻿
        Console.WriteLine(a)
    End Sub
End Class
