Option Strict Off
Imports MathNet.Numerics.LinearAlgebra

Module Numerics

    Public Const Gravity# = 9.80665
    Private iterations%

    Function Deflection#(ByVal load#, ByVal span#, ByVal e#, ByVal i#)
        Dim k# = 384.0# * e# * i#
        Deflection# = 5.0# * load# * span# ^ 4 / k#
    End Function

    Sub Tabulate(ByVal name$, ByVal count%)
        Dim total&, ratio!, amount@
        Dim label$ = name$ & ":"
        Dim table(10, 10) As Double
        Dim jagged()() As Integer
        ReDim jagged(count)
        For i% = 0 To count
            ReDim jagged(i%)(count)
            For j% = 0 To count
                table(i%, j%) = i% * j% / (count% + 1)
                total& = total& + CLng(table(i%, j%))
            Next j%, i%
        ratio! = CSng(total& / 3.0!)
        amount@ = 12.5@ * ratio!
        Console.WriteLine(label$ & total& & " " & ratio! & " " & amount@)
    End Sub

    Function Solve(ByVal a(,) As Double, ByVal b() As Double) As Double()
        Dim m = Matrix(Of Double).Build.DenseOfArray(a)
        Dim v = Vector(Of Double).Build.Dense(b)
        Dim x = m.Solve(v)
        Return x.ToArray()
    End Function

    Function Stiffness(ByVal n As Integer) As Double(,)
        Dim k(n - 1, n - 1) As Double
        For r = 0 To n - 1
            For c = 0 To n - 1
                If r = c Then k(r, c) = 2.0 Else If Math.Abs(r - c) = 1 Then k(r, c) = -1.0
            Next c
        Next r
        Return k
    End Function

    Sub Abort(ByVal reason As String)
        MsgBox(reason, MsgBoxStyle.Critical)
        End
    End Sub

End Module
